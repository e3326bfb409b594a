#pragma once

// The journal and the script shared by both fake vendor libraries. Each
// library gets its own copy (everything here is internal to it).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#define FAKE_USB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_mutex;
std::string g_journal;  // "name|hex bytes\n" per call
std::map<std::string, std::string> g_script;

std::string Hex(const void *data, std::size_t size)
{
    static const char *digits = "0123456789ABCDEF";
    std::string out;
    const auto *p = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

void Record(const std::string &name, const void *data = nullptr, std::size_t size = 0)
{
    std::lock_guard lock(g_mutex);
    g_journal += name + "|" + Hex(data, size) + "\n";
}

void RecordText(const std::string &name, const std::string &text)
{
    Record(name, text.data(), text.size());
}

std::string Text(const std::string &key, const std::string &fallback = {})
{
    std::lock_guard lock(g_mutex);
    auto it = g_script.find(key);
    return it == g_script.end() ? fallback : it->second;
}

int Int(const std::string &key, int fallback)
{
    const std::string t = Text(key);
    return t.empty() ? fallback : std::atoi(t.c_str());
}

// Tells a file named by ZEL_FAKE_USB_CARREGADA that this library was loaded.
void AnnounceLoad(const char *name)
{
    if (const char *file = std::getenv("ZEL_FAKE_USB_CARREGADA")) {
        if (FILE *f = std::fopen(file, "a")) {
            std::fprintf(f, "%s\n", name);
            std::fclose(f);
        }
    }
}

} // namespace

// ---- control, called by the tests -----------------------------------------------

FAKE_USB_EXPORT void FakeUsb_Definir(const char *key, const char *data, int size)
{
    std::lock_guard lock(g_mutex);
    g_script[key] = std::string(data, static_cast<std::size_t>(size));
}

FAKE_USB_EXPORT void FakeUsb_Reiniciar()
{
    std::lock_guard lock(g_mutex);
    g_script.clear();
    g_journal.clear();
}

// Copies the journal into the buffer (when it fits) and gives its length.
FAKE_USB_EXPORT int FakeUsb_Registro(char *buffer, int size)
{
    std::lock_guard lock(g_mutex);
    if (buffer && size >= static_cast<int>(g_journal.size()))
        std::memcpy(buffer, g_journal.data(), g_journal.size());
    return static_cast<int>(g_journal.size());
}
