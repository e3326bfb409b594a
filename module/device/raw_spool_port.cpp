/*
 * Prints bytes through CUPS as raw jobs, behind the PortConnection interface. OpenRawSpoolPort
 * settles on a queue, the named one or the default, and the port keeps that name alone. Each Write
 * then goes through a whole job in a fixed order: create the job, start the document, send the
 * data, finish the document. A step that fails raises EZarDeviceException, and a job whose
 * document could not be started or sent is cancelled first.
 */
#include "module/device/zar_device.h"

#include <cups/cups.h>

namespace zel::device {

namespace {

// A spooler port keeps only the queue's name: every transmission becomes one
// raw job of its own, so a job never waits for the port to be closed.
class RawSpoolPort : public PortConnection {
public:
    explicit RawSpoolPort(std::string queue) : m_queue(std::move(queue)) {}

    void Write(std::string_view bytes) override
    {
        // A job number is positive; 0 reports that the job was not created, so there is nothing to
        // cancel.
        const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, m_queue.c_str(), "ZarPosPrinter", 0, nullptr);
        if (job <= 0)
            throw EZarDeviceException("Erro ao criar o trabalho de impressão em [" + m_queue +
                                      "]: " + cupsLastErrorString());
        if (cupsStartDocument(CUPS_HTTP_DEFAULT, m_queue.c_str(), job, "ZarPosPrinter", CUPS_FORMAT_RAW, 1) !=
            HTTP_STATUS_CONTINUE) {
            // Copied before the cancel, which is a CUPS request itself and replaces the last
            // error.
            const std::string reason = cupsLastErrorString();
            cupsCancelJob2(CUPS_HTTP_DEFAULT, m_queue.c_str(), job, 0);
            throw EZarDeviceException("Erro ao iniciar o documento em [" + m_queue + "]: " + reason);
        }
        // An empty transmission skips the data but still starts and finishes a document, so it
        // makes a job too.
        if (!bytes.empty() &&
            cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes.data(), bytes.size()) != HTTP_STATUS_CONTINUE) {
            const std::string reason = cupsLastErrorString();
            // The document request is still open on the connection and has to be ended before the
            // cancel can be sent over it.
            cupsFinishDocument(CUPS_HTTP_DEFAULT, m_queue.c_str());
            cupsCancelJob2(CUPS_HTTP_DEFAULT, m_queue.c_str(), job, 0);
            throw EZarDeviceException("Erro ao enviar para [" + m_queue + "]: " + reason);
        }
        if (cupsFinishDocument(CUPS_HTTP_DEFAULT, m_queue.c_str()) != IPP_STATUS_OK)
            throw EZarDeviceException("Erro ao concluir o trabalho em [" + m_queue + "]: " + cupsLastErrorString());
    }

    std::string Read(std::size_t, int, int, std::size_t) override
    {
        // TZarDevice refuses reads for this type through PodeLer, so this answers only a direct
        // call on the port.
        throw EZarDeviceException("Leitura não disponível na porta: RawSpool");
    }

    void Purge() override {}

private:
    std::string m_queue;
};

} // namespace

std::unique_ptr<PortConnection> OpenRawSpoolPort(const std::string &queue)
{
    // The server named by CUPS_SERVER may change between calls (tests,
    // a reconfigured store): let libcups read it again.
    cupsSetServer(nullptr);
    // TZarDevice passes an empty name for both "*" and "RAW:*", meaning the default queue.
    if (queue.empty()) {
        cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
        if (!dest)
            throw EZarDeviceException("Erro Nenhuma impressora Padrão foi detectada");
        // The name belongs to `dest`, so it is copied before the record is freed.
        std::string name = dest->name;
        cupsFreeDests(1, dest);
        return std::make_unique<RawSpoolPort>(std::move(name));
    }
    // Looked up only to prove that the queue exists: a wrong name fails on opening and not at the
    // first Write.
    cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(), nullptr);
    if (!dest)
        throw EZarDeviceException("Impressora não encontrada [" + queue + "]");
    cupsFreeDests(1, dest);
    return std::make_unique<RawSpoolPort>(queue);
}

} // namespace zel::device
