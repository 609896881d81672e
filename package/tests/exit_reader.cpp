// A program whose detached thread reads the package metadata in a loop while the process exits.
// It exits with status 0 when the thread kept reading the right values until after every static
// destructor of the process had run, and with another status (or a sanitizer's report) when a
// read went wrong.
//
// The check that runs last is registered before any library is initialised (from the
// executable's .preinit_array), so that exit runs it after libkestrane's static destructors; it
// waits there until the reader has gone round its loop twice more.
#include <kestrane/Paths_Kestrane.hpp>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int wrong_value = 3;

std::atomic<unsigned long> reads{0};

void read_for_ever() {
  const std::vector<int> components{0, 1, 0, 0};
  for (;;) {
    if (Paths_Kestrane::version.components != components || !Paths_Kestrane::version.tags.empty() ||
        Paths_Kestrane::version.text() != "0.1.0.0" || Paths_Kestrane::getDataDir().empty() ||
        Paths_Kestrane::getDataFileName("x").empty()) {
      std::_Exit(wrong_value);
    }
    reads.fetch_add(1);
  }
}

void after_static_destructors() {
  const unsigned long seen = reads.load();
  while (reads.load() < seen + 2) std::this_thread::yield();
}

void register_last_exit_check() { std::atexit(after_static_destructors); }

[[gnu::used, gnu::section(".preinit_array")]] void (*const preinit)() = &register_last_exit_check;

}  // namespace

int main() {
  std::thread(read_for_ever).detach();
  while (reads.load() == 0) std::this_thread::yield();
  return 0;
}
