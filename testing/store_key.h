#pragma once

#include "common/net/store_link.h"

#include <filesystem>

namespace zel::testing {

/// The store key of the tests' stores: long enough, never a real store's.
inline constexpr const char *kTestStoreKey = "chave-da-loja-de-teste-7f3a9c";

inline net::StoreKey testStoreKey()
{
    return net::StoreKey::FromText(kTestStoreKey);
}

/// Writes the tests' store key as the key file of a program's home folder.
inline void writeTestStoreKey(const std::filesystem::path &folder)
{
    net::StoreKey::Write(folder, kTestStoreKey);
}

} // namespace zel::testing
