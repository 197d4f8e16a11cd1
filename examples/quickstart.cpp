// A tour of korvel for host programs; it grows as the library does.
#include <iostream>

#include "korvel/host/errors.hpp"

int main() {
  try {
    throw korvel::ValueError("korvel is ready");
  } catch (const korvel::host::Exception& e) {
    std::cout << e.class_name() << ": " << e.what() << "\n";
  }
  return 0;
}
