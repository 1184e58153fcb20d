#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// What the history manager asks of the layers above it to send play history
// to the online playlist service: the submitter that does the sending (made
// by the online services, wired at start-up) and the screen's part (the
// warning asked before a submission and the history panel's buttons, made
// by the history view's layer). Without a factory nothing is made: the
// manager then submits nothing and touches no button.
//
// Threads: the factories are set at start-up and called on the GUI thread;
// every operation below runs on the GUI thread.

enum class ESongReviewSubmission { kBatch, kLive };

// One running submission, owned by the history manager from its start until
// the submitter posts kFinishedSubmission (or the manager ends it sooner).
class ISongReviewSubmitter {
public:
    virtual ~ISongReviewSubmitter() = default;
    // Sends the history view's selected sessions.
    virtual void StartBatch() = 0;
    // Sends the live session as it grows, until it ends.
    virtual void StartLive() = 0;
    // Stops the worker and waits for it; nothing is sent afterwards.
    virtual void Stop() = 0;
    virtual bool IsStopping() const = 0;
};
using SongReviewSubmitterFactory = std::function<std::unique_ptr<ISongReviewSubmitter>(ESongReviewSubmission)>;
void SetSongReviewSubmitterFactory(SongReviewSubmitterFactory factory);
// A new submitter, or null without a factory.
std::unique_ptr<ISongReviewSubmitter> MakeSongReviewSubmitter(ESongReviewSubmission mode);

// The screen side of submissions: the warning popup the manager keeps for
// its life, and the history panel's buttons by their layout names ("Live
// Session Button", "Export Review", "Main Library", "Review Panel Button
// Row"); a name the layout does not have is skipped.
class ISongReviewScreen {
public:
    virtual ~ISongReviewScreen() = default;
    // The messages the warning sends for yes and for no (kUnknown: none).
    virtual void SetSubmitPopupAnswers(int32_t yesMessage, int32_t noMessage) = 0;
    virtual bool IsButtonOn(const char16_t* name) = 0;
    // Turns the button on or off and redraws it.
    virtual void SetButtonOn(const char16_t* name, bool on) = 0;
    virtual void SetButtonEnabled(const char16_t* name, bool enabled) = 0;
    virtual void MarkDirty(const char16_t* name) = 0;
    // Lays the element out again (its rectangle set to itself).
    virtual void Relayout(const char16_t* name) = 0;
};
using SongReviewScreenFactory = std::unique_ptr<ISongReviewScreen> (*)();
// Managers made from now on make their screen part with it (null: none).
void SetSongReviewScreenFactory(SongReviewScreenFactory factory);
std::unique_ptr<ISongReviewScreen> MakeSongReviewScreen();
