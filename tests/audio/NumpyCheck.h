#pragma once

#include "tests/support/TestSupport.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Runs a short numpy script with Debian's python. The script reads the
// numbers written to the file named by sys.argv[1] (whitespace separated)
// into `data` and prints its result numbers, whitespace separated.
namespace audiotest {

inline bool RunNumpy(const std::string& body, const std::vector<double>& input, std::vector<double>& output)
{
    testsupport::TempDir dir;
    const auto dataPath = dir / "input.txt";
    const auto scriptPath = dir / "script.py";
    {
        std::ofstream data(dataPath);
        data.precision(17);
        for (double v : input)
            data << v << '\n';
    }
    {
        std::ofstream script(scriptPath);
        script << "import sys\nimport numpy as np\n"
               << "data = np.loadtxt(sys.argv[1], ndmin=1) if len(open(sys.argv[1]).read().strip()) else np.zeros(0)\n"
               << body << '\n';
    }
    const auto result = testsupport::RunCommand({testsupport::SystemPython(), scriptPath.string(), dataPath.string()});
    if (result.status != 0)
        return false;
    std::istringstream in(result.output);
    output.clear();
    double v;
    while (in >> v)
        output.push_back(v);
    return true;
}

} // namespace audiotest
