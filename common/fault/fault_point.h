#pragma once

// Kill points for the crash harness (scripts/faults.sh).
//
// A kill point marks a moment where a crash must lose or double nothing:
// the process dies there with SIGKILL, as from a power cut, and the harness
// checks what the restarted store makes of it. Points exist only in builds
// configured with the CMake option ZEL_FAULT_POINTS (the sanitized test
// build); elsewhere ZEL_FAULT_POINT(name) compiles to nothing.
//
// What fires is chosen by the environment of the process:
//   ZEL_FAULT_POINT=name        dies the first time `name` is reached
//   ZEL_FAULT_POINT=name@N      dies the N-th time (1 is the first)
//   ZEL_FAULT_POINT=random[:P]  every reach of a point whose name starts
//                               with P (or with any of "P1,P2,...") dies
//                               with the chance ZEL_FAULT_CHANCE
//                               (0.2 by default), drawn from ZEL_FAULT_SEED
//   ZEL_FAULT_JOURNAL=file      the name of the point that fired is appended
//                               to this file (one line) before dying
//   ZEL_FAULT_ACTION=stop       the point stops the process (SIGSTOP) instead,
//                               after the journal line; SIGCONT goes on: a
//                               test does something at that exact moment
// Anything else, or an empty value, fires nothing.

#include <string_view>

namespace zel::fault {

/// Called at a kill point: returns unless the environment names it.
void Reach(std::string_view name) noexcept;

/// The names of every point the programs hold, for the harness's listing.
inline constexpr std::string_view kPoints[] = {
    "tessik.item-posted",      // a sale item written, before the screen goes on
    "tessik.lancamento-added", // a payment entry written by AddLancamento
    "tessik.nfce-sent",        // "EnviaNFCe" written to the invoice service
    "tessik.card-approved",    // the TEF manager approved a card, not confirmed yet
    "tessik.pix-concluded",    // the bank reported the PIX charge concluded
    "tessik.pix-shown",        // a PIX charge's record written and its QR code shown, nothing paid
    "tessik.pix-left-watched", // a charge a stopped checkout left, about to be asked at the bank
    "tessik.pix-left-ending",  // that charge found awaiting payment, its end not yet asked
    "tessik.closing-marked",   // the sale marked as closing with its payments, no card confirmed yet
    "tessik.vouchers-taken",   // the sale's cards confirmed, their vouchers taken from the TEF, not kept again
    "tessik.cards-confirmed",  // the sale's cards confirmed, the hand-off not recorded
    "tessik.resume-vouchers-taken", // a resumed sale's cards confirmed, their vouchers not kept again
    "tessik.vouchers-printed", // a sale's card vouchers printed, the sale not finished
    "tef.cnf-marked",          // a card's backup says its confirmation is on its way, the CNF not written
    "tef.cnf-handed-over",     // the CNF request handed to the TEF manager, its status not read
    "tef.cnf-answered",        // the TEF manager took the CNF, the backup not updated or deleted
    "cobrel.answer-received",  // the authority's answer read (authorised), the reply not kept
    "cobrel.before-reply",     // the note is authorised and kept, the reply not written
    "halvex.upload-in-transaction", // the upload's rows written, not committed
    "halvex.upload-committed",      // the upload committed, the reply not written
    "lumaro.upload-sent",           // the sales upload written to the store server
    "lumaro.full-load-midway",      // half of a full load's tables written, not committed
    "lumaro.changed-load-requested",     // a changed-only load asked for, its answer not read
    "lumaro.changed-load-before-commit", // a changed-only load's rows written, not committed
    "halvex.changed-load-confirming",    // a changed-only load's confirmation received, no flag cleared
    "halvex.changed-load-confirmed",     // its flags cleared and committed, the reply not written
};

} // namespace zel::fault

#if defined(ZEL_FAULT_POINTS)
#define ZEL_FAULT_POINT(name) ::zel::fault::Reach(name)
#else
#define ZEL_FAULT_POINT(name) ((void)0)
#endif
