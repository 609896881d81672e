// A program outside the Kestrane build that uses the installed package: prints
// the package metadata as key=value lines for check_install.sh to compare.
#include <kestrane/Paths_Kestrane.hpp>

#include <iostream>

int main() {
  namespace paths = Paths_Kestrane;
  std::cout << "version=" << paths::version.text() << '\n';
  std::cout << "components=";
  for (const int component : paths::version.components) {
    std::cout << ' ' << component;
  }
  std::cout << "\ntags=" << paths::version.tags.size() << '\n'
            << "bindir=" << paths::getBinDir() << '\n'
            << "libdir=" << paths::getLibDir() << '\n'
            << "dynlibdir=" << paths::getDynLibDir() << '\n'
            << "datadir=" << paths::getDataDir() << '\n'
            << "libexecdir=" << paths::getLibexecDir() << '\n'
            << "sysconfdir=" << paths::getSysconfDir() << '\n'
            << "datafile=" << paths::getDataFileName("LICENSE") << '\n';
}
