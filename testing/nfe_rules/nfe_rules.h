#pragma once

// The tax authority's business rules for an NFC-e (model 65, layout 4.00),
// checked on the XML as issued: the rejections ("Rejeição NNN") that a
// schema-valid note can still get. Written from the authority's public list
// of rejection codes, apart from the system's own NF-e code, so that a note
// the system builds wrongly is caught by a second reading, not by the same
// arithmetic.

#include <string>
#include <vector>

namespace zel::testing {

struct NfeRuleOptions {
    /// The issuer's CSC: when set, the QR code's hash is checked too.
    std::string csc;
};

/// One rule broken by a note.
struct NfeRuleViolation {
    int code = 0;          ///< the authority's rejection code (0: a check without a known code)
    std::string message;   ///< "Rejeição NNN: ..." with the figures found
};

/// Every rule the note breaks, in the order checked; empty when it passes.
/// `xml` is an NFe or an nfeProc; text that is no such document gives one
/// violation (code 225, the schema failure).
std::vector<NfeRuleViolation> CheckNfeRules(const std::string &xml, const NfeRuleOptions &options = {});

/// The violations' messages, one a line (empty when there are none).
std::string DescribeNfeRuleViolations(const std::vector<NfeRuleViolation> &violations);

} // namespace zel::testing
