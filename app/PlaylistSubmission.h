#pragma once

// Wires the played-track submission to the history manager: the manager's
// submitter factory makes a CSubmitSpins in the mode asked for, and a batch
// takes the sessions selected in the library area's history view.
//
// Threads: call once at start-up, on the GUI thread, before the history
// manager's step.
void InstallPlaylistSubmission();
