/*
 * Scans the entries of a power supply folder, reading one line from small files in each, and folds
 * them into one mains flag and one charge figure. The charge is written while scanning, but the
 * mains state waits until the loop ends, since entries come in no fixed order. Fields for which
 * nothing usable was read keep the caller's values.
 */
#include "platform/PowerStatus.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>

namespace platform {

namespace {

bool ReadLine(const std::string& path, std::string& line)
{
    std::ifstream in(path);
    return static_cast<bool>(std::getline(in, line));
}

} // namespace

bool ReadPowerStatus(PowerStatus& status, const std::string& root)
{
    DIR* dir = ::opendir(root.c_str());
    if (!dir)
        return false;
    bool found = false;
    bool mainsOnline = false;
    bool sawMains = false;
    bool sawBattery = false;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string folder = root + "/" + name;
        std::string type;
        if (!ReadLine(folder + "/type", type))
            continue;
        if (type == "Mains" || type == "USB") {
            std::string online;
            if (ReadLine(folder + "/online", online)) {
                sawMains = true;
                found = true;
                // One supply online is enough: readings of 0 and 1, in either order, give 1.
                mainsOnline = mainsOnline || online == "1";
            }
        } else if (type == "Battery") {
            std::string capacity;
            if (ReadLine(folder + "/capacity", capacity)) {
                const int percent = std::atoi(capacity.c_str());
                if (percent >= 0 && percent <= 100 && !sawBattery)
                    status.batteryPercent = percent;
                sawBattery = true;
                found = true;
            }
        }
    }
    ::closedir(dir);
    // A mains reading decides even when a battery was seen, so a laptop on its charger gives 1.
    if (sawMains)
        status.acLineStatus = mainsOnline ? 1 : 0;
    else if (sawBattery)
        status.acLineStatus = 0; // a battery and no mains entry: running on it
    return found;
}

} // namespace platform
