// The fake sync service as a program: prints "url <address>" and serves until stdin closes.
#include <iostream>
#include <string>

#include "tests/support/fake_sync_service.h"

int main() {
  plumo::test::FakeSyncService service;
  std::cout << "url " << service.url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
