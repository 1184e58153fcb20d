// Runs a fuzz target's entry point over every kept input of its corpus
// folder, so inputs that once crashed stay regression tests in every build.
// "--max-seconds=N" (before the folders) bounds the processor time of each
// input: an input that takes longer is named and fails the run, so inputs
// that were once slow stay regression tests too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    int replayed = 0;
    int slow = 0;
    double maxSeconds = 0.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--max-seconds=", 14) == 0) {
            maxSeconds = std::atof(argv[i] + 14);
            continue;
        }
        std::filesystem::path root(argv[i]);
        if (!std::filesystem::exists(root))
            continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::clock_t start = std::clock();
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
            if (maxSeconds > 0.0 && seconds > maxSeconds) {
                std::printf("too slow: %s took %.2f s of processor time (at most %.2f s)\n", entry.path().c_str(),
                            seconds, maxSeconds);
                ++slow;
            }
            ++replayed;
        }
    }
    // Always run the empty input too.
    LLVMFuzzerTestOneInput(nullptr, 0);
    std::printf("replayed %d inputs\n", replayed + 1);
    return slow == 0 ? 0 : 1;
}
