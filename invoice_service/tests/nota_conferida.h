#pragma once

// The tests' check of every note the invoice service issues: the reply's XML
// against the authority's business rules (testing/nfe_rules).

#include "common/util/base64.h"
#include "invoice_service/tests/sale_fixture.h"
#include "testing/nfe_rules/nfe_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace zel::cobrel::test {

/// The test store's CSC (the basic sale's FilialCodigoToken).
inline const std::string kCscTeste = "0123456789ABCDEF";

/// A reply that issued a note (authorised, or offline contingency) has its
/// XML checked against the authority's business rules; every broken rule
/// fails the test. Other replies carry no issued note and pass.
inline void conferirNotaEmitida(const std::string &reply)
{
    const std::string cStat = campo(reply, "CStat");
    const bool emitida = campo(reply, "TipoEmissao") == "8" || cStat == "100" || cStat == "150";
    if (!emitida)
        return;
    const auto violacoes = zel::testing::CheckNfeRules(DecodeBase64(campo(reply, "XmlNfe")), {kCscTeste});
    EXPECT_TRUE(violacoes.empty()) << zel::testing::DescribeNfeRuleViolations(violacoes);
}

} // namespace zel::cobrel::test
