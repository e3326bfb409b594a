// nfe-sign: signs an NF-e document with the store certificate (enveloped
// XML-DSig of infNFe) and optionally validates it against the schema folder.
// The password is read from a file or the environment, never from the
// command line, and is never printed.

#include "nfe/base/dfe_exception.h"
#include "nfe/security/dfe_ssl.h"
#include "nfe/security/schema_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

using namespace zel::nfe;

namespace {

// Help text shared by the -h path, which sends it to stdout, and by usage(), which sends it to
// stderr. The option names here are plain text, so a change in the parsing loop of main must be
// repeated here by hand.
const char *kUsage =
    "uso: nfe-sign --pfx ARQUIVO.pfx [--senha-arquivo ARQUIVO] [-o SAIDA.xml]\n"
    "              [--schemas PASTA | --schema ARQUIVO.xsd] [--sem-assinar] ENTRADA.xml\n"
    "\n"
    "Assina o elemento infNFe do documento (RSA-SHA1, C14N 1.0, certificado\n"
    "embutido) e grava o resultado em SAIDA.xml ou na saída padrão.\n"
    "  --pfx            certificado A1 (PKCS#12)\n"
    "  --senha-arquivo  arquivo cuja primeira linha é a senha do PFX; sem ele,\n"
    "                   a senha vem da variável de ambiente ZEL_PFX_SENHA\n"
    "  --schemas        pasta do pacote de schemas: valida contra nfe_v4.00.xsd\n"
    "  --schema         valida contra este arquivo de schema\n"
    "  --sem-assinar    só valida a ENTRADA\n";

// Loads the whole file in one go; binary mode keeps the bytes exactly as stored, with no newline
// translation. False means the file could not be opened, and out is then left untouched. An empty
// file still gives true with an empty out.
bool readFile(const std::string &name, std::string &out)
{
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// Hands back the exit status for bad usage, so that main can report and leave in one statement.
// With a null error only the help text is printed.
int usage(const char *error = nullptr)
{
    if (error)
        std::fprintf(stderr, "nfe-sign: %s\n\n", error);
    std::fputs(kUsage, stderr);
    return 2;
}

} // namespace

// Runs in fixed stages: parse options, read the input, sign, validate, write. xml is replaced by
// the signed text, so validation and output both see the signed document. Exit status is 0 on
// success, 1 on a read, certificate, signing or write failure, 2 on bad usage and 3 when the
// schema refuses the document.
int main(int argc, char **argv)
{
    std::string pfx, senhaArquivo, saida, schemas, schema, entrada;
    bool assinar = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Captures i by reference, so taking the value also moves the loop past it. The next
        // argument is taken whatever it looks like, even when it starts with a dash; false means
        // there was none.
        auto valor = [&](std::string &dest) {
            if (i + 1 >= argc)
                return false;
            dest = argv[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--pfx") {
            if (!valor(pfx))
                return usage("--pfx precisa de um arquivo");
        } else if (a == "--senha-arquivo") {
            if (!valor(senhaArquivo))
                return usage("--senha-arquivo precisa de um arquivo");
        } else if (a == "-o") {
            if (!valor(saida))
                return usage("-o precisa de um arquivo");
        } else if (a == "--schemas") {
            if (!valor(schemas))
                return usage("--schemas precisa de uma pasta");
        } else if (a == "--schema") {
            if (!valor(schema))
                return usage("--schema precisa de um arquivo");
        } else if (a == "--sem-assinar") {
            assinar = false;
        } else if (a == "--senha" || a.rfind("--senha=", 0) == 0) {
            // Must stay ahead of the unknown-option branch, which echoes the argument and would
            // print a password given as --senha=... on the terminal.
            return usage("a senha não é aceita na linha de comando; use --senha-arquivo ou ZEL_PFX_SENHA");
        } else if (!a.empty() && a[0] == '-') {
            return usage(("opção desconhecida: " + a).c_str());
        } else if (entrada.empty()) {
            entrada = a;
        } else {
            return usage("mais de um arquivo de entrada");
        }
    }
    if (entrada.empty())
        return usage("falta o arquivo de entrada");
    // The certificate is required only for signing; with --sem-assinar the document goes straight
    // to validation.
    if (assinar && pfx.empty())
        return usage("falta --pfx");

    std::string xml;
    if (!readFile(entrada, xml)) {
        std::fprintf(stderr, "nfe-sign: não foi possível ler %s\n", entrada.c_str());
        return 1;
    }

    try {
        TDFeSSL ssl;
        ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
        ssl.SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);

        if (assinar) {
            std::string senha;
            if (!senhaArquivo.empty()) {
                std::string content;
                if (!readFile(senhaArquivo, content)) {
                    std::fprintf(stderr, "nfe-sign: não foi possível ler o arquivo de senha\n");
                    return 1;
                }
                // Keeps only the first line: "abc\r\n" gives "abc". Without a line break the
                // search returns npos and substr takes the whole content.
                senha = content.substr(0, content.find_first_of("\r\n"));
            } else if (const char *env = std::getenv("ZEL_PFX_SENHA")) {
                // Consulted only when no password file was named. If the variable is missing too,
                // senha stays empty and is still passed on.
                senha = env;
            }
            ssl.SetArquivoPFX(pfx);
            ssl.SetSenha(senha);
            // Path and password have to be set before this call, and the certificate is loaded
            // before signing starts.
            ssl.CarregarCertificado();
            xml = ssl.Assinar(xml, "NFe", "infNFe");
        }

        if (!schemas.empty()) {
            TListaSchemas lista;
            double versao = 4.0;
            std::string pasta = schemas;
            if (pasta.back() != '/')
                pasta += '/';
            // Overwrites a path given with --schema, so --schemas wins when both are present. An
            // empty result means no matching schema was found in the folder.
            schema = lista.Localizar(pasta, "nfe", versao);
            if (schema.empty()) {
                std::fprintf(stderr, "nfe-sign: nenhum schema nfe até a versão 4.00 em %s\n", pasta.c_str());
                return 1;
            }
        }
        if (!schema.empty()) {
            std::string msg;
            // Validation comes before any output, so a signed document that the schema refuses is
            // never written. Both verdicts go to stderr, leaving stdout for the XML alone.
            if (!ssl.Validar(xml, schema, msg)) {
                std::fprintf(stderr, "nfe-sign: documento inválido:%s\n", msg.c_str());
                return 3;
            }
            std::fprintf(stderr, "nfe-sign: documento válido (%s)\n", schema.c_str());
        }

        if (assinar) {
            if (saida.empty()) {
                std::fwrite(xml.data(), 1, xml.size(), stdout);
            } else {
                std::ofstream out(saida, std::ios::binary | std::ios::trunc);
                out.write(xml.data(), static_cast<std::streamsize>(xml.size()));
                if (!out) {
                    std::fprintf(stderr, "nfe-sign: não foi possível gravar %s\n", saida.c_str());
                    return 1;
                }
            }
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "nfe-sign: %s\n", e.what());
        return 1;
    }
    return 0;
}
