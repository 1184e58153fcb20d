#pragma once

#include <memory>
#include <string>
#include <vector>

class CSongReviewSession;
class TiXmlDocument;

// The played-track request documents that the submission to the online
// playlist service sends: a root "tarvexSMSRequest" with the attributes
// "guid" (the service's id of this program's submissions, when known) and
// "os" (the system's version text), one "session" element per history
// session and in it one "entry" element per history entry sent. Attributes
// are named by the columns' snake_case names; values are UTF-8 with the
// control characters other than tab, line feed, form feed and carriage
// return taken out.
//
// Threads: the submission's worker, holding the history manager's lock
// (the sessions and entries are read as they stand).

// The batch form: for at most the first kMaxSessionsPerRequest sessions, a
// "session" element (a missing UTC offset given as the system's standard
// offset now, a missing application name as the program's); its entries
// all go when the session changed since its last submission (no last
// submit time, no last edit time, or an edit not earlier than the submit).
// Then each of those sessions' entry holds is released (the caller
// acquired them). Never null.
std::unique_ptr<TiXmlDocument> BuildSpinsEntriesRequest(const std::vector<CSongReviewSession*>& sessions,
                                                        const std::u16string& guid);

// The live form: one "session" element with "live_action" "stop" or
// "start" and an "entry" for each entry not sent yet, which is then marked
// sent. Never null.
enum class LiveAction { Start, Stop };
std::unique_ptr<TiXmlDocument> BuildSpinsSessionRequest(CSongReviewSession& session, LiveAction action,
                                                        const std::u16string& guid);

constexpr size_t kMaxSessionsPerRequest = 5;

// The text with the control characters 1 to 8, 11, 14 to 31 and 127 taken
// out (tab, line feed, form feed and carriage return stay).
std::u16string StripRequestControlCharacters(const std::u16string& text);
