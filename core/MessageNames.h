#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The two message id spaces and their text names.
//
// UserIO ids (0..407, kNumUserIOMessages = 408 is the count) address the
// UserIO message hub; application ids (0..1309, kNumMessages = 1310 is the
// count) address the application message bus. The spaces overlap
// numerically and are unrelated: UserIO 21 is kHistoryTab, application 21 is
// kChangedSongDeck. No name occurs in both spaces. The names are the
// vocabulary of the layout document and of the controller mapping files.
//
// Each space is one list (core/UserIOMessageList.inc,
// core/ApplicationMessageList.inc); the enums here and the name table in
// MessageNames.cpp are both made from it, so an id and its name cannot drift
// apart. Keep ids and names exactly as they are. Application ids 24, 288-305,
// 407, 849-852, 854, 855, 863, 923, 1068, 1069 and 1306-1308 are reserved:
// they have no name.
//
// Threads: constant data, any thread.

#define TARVEX_MESSAGE(name, id) name = id,
enum UserIOMessageId : int32_t {
#include "core/UserIOMessageList.inc"
};

enum MessageId : int32_t {
#include "core/ApplicationMessageList.inc"
};
#undef TARVEX_MESSAGE

struct MessageNameRow {
    const char16_t* name;
    int32_t id;
};

// The whole table: the 409 UserIO rows (ids 0..408 in order) first, then the
// application rows in ascending id order, ending with kUnknown and
// kNumMessages.
extern const MessageNameRow kMessageNameTable[];
extern const size_t kMessageNameTableSize;
// Index of the first application row (kAllMessages) in the table.
extern const size_t kFirstApplicationMessageRow;

// The id of the first row, in table order, whose name equals the text
// exactly (case-sensitive, whole text); kUnknown when no row matches. The
// caller knows from where the text came and so which space the id is in.
int32_t LookupMessageName(const std::u16string& name);
int32_t LookupMessageName(const char16_t* name); // null reads as unknown

// The name of an id in one space, or null for an id without a name.
const char16_t* GetUserIOMessageName(int32_t id);
const char16_t* GetMessageName(int32_t id);
