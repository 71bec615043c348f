// The floor for a whole run: a C++ program that prints one line.
#include <iostream>

int main() {
    std::cout << "one line\n";
    return 0;
}
