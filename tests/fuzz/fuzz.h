// The entry point every fuzz target defines. Built with -fsanitize=fuzzer it
// is driven by libFuzzer; built with replay_main.cc it replays files, so the
// corpora and the reproducers run as ordinary tests in every build.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
