// Part of the parent project that embeds Kestrane: prints the package metadata
// that libkestrane, built inside the parent, reports.
#include <kestrane/Paths_Kestrane.hpp>

#include <iostream>

int main() {
  std::cout << "version=" << Paths_Kestrane::version.text() << '\n'
            << "bindir=" << Paths_Kestrane::getBinDir() << '\n';
}
