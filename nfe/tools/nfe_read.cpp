// nfe-read: reads an NF-e / NFC-e XML file (NFe or nfeProc) into the
// document model and prints its main fields.
//
//   nfe-read FILE.xml
//
// Exit status 0 when read, 1 when the file cannot be read or the reader
// refuses the document (the reason goes to standard error), 2 on bad usage.

#include "nfe/model/nfe_document.h"
#include "nfe/reader/nfe_reader.h"
#include "nfe/reader/nfe_resumo.h"

#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "uso: nfe-read ARQUIVO.xml\n";
        return 2;
    }
    std::ifstream arquivo(argv[1], std::ios::binary);
    if (!arquivo) {
        std::cerr << "nfe-read: não foi possível abrir \"" << argv[1] << "\"\n";
        return 1;
    }
    std::ostringstream bytes;
    bytes << arquivo.rdbuf();

    zel::nfe::TNFe nfe;
    try {
        zel::nfe::LerXmlNFe(nfe, bytes.str());
    } catch (const std::exception &erro) {
        std::cerr << "nfe-read: " << argv[1] << ": " << erro.what() << "\n";
        return 1;
    }
    std::cout << zel::nfe::ResumoNFe(nfe);
    return 0;
}
