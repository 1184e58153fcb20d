#pragma once

// Installs (or removes) the application's answers to the UserIO
// controllers: song lists, keys, layout elements, fonts, colour profiles
// and the library area. The application controller does it while it
// exists.
void InstallUserIOApplicationLink(bool install);
