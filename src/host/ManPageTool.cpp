// Build step: fss-manpage TEMPLATE OUTPUT writes the man page from its template and the tables.
#include "ManPage.h"

#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: fss-manpage TEMPLATE OUTPUT\n";
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    std::stringstream text;
    text << input.rdbuf();
    std::ofstream output(argv[2], std::ios::binary);
    output << host::renderManPage(text.str());
    output.close();
    if (!input || !output) {
        std::cerr << "fss-manpage: cannot read " << argv[1] << " or write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
