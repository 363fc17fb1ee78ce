// Runs a fuzz target over saved inputs, for builds without libFuzzer: every
// file named, or every file in every folder named, is one input.
#include "fuzz_support.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

int main(int argc, char **argv)
{
    size_t runs = 0;
    for (int i = 1; i < argc; i++) {
        std::vector<std::filesystem::path> inputs;
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto &e : std::filesystem::directory_iterator(argv[i]))
                if (e.is_regular_file())
                    inputs.push_back(e.path());
        } else {
            inputs.emplace_back(argv[i]);
        }
        for (const auto &p : inputs) {
            std::ifstream in(p, std::ios::binary);
            std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
            // libFuzzer never passes a null pointer, not even for no bytes.
            static const uint8_t none = 0;
            LLVMFuzzerTestOneInput(bytes.empty() ? &none
                                                 : reinterpret_cast<const uint8_t *>(bytes.data()),
                                   bytes.size());
            runs++;
        }
    }
    std::cerr << "replayed " << runs << " inputs\n";
    return runs > 0 ? 0 : 1;
}
