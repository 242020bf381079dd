#pragma once
// A referrer's commission account: the two figures kept in userfield
// (commision_total, commision_withdrew), the credit marks on the referred
// users' paid periods, and the commission run that turns those periods into
// commission.
//
// Everything that reads and writes one referrer's figures runs under that
// referrer's guard (WithReferrer): one transaction that first locks the
// referrer's users row and then his figure rows. So the client's commission
// run, the console's commission run, withdrawals and payout requests of one
// referrer take turns, a paid period is credited once, and the withdrawn sum
// never passes the credited total. The console's commission run calls
// RunCommission for each referrer it handles.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "baselib/mysql/mysql.h"

namespace rUser::referral {

// The referral setting's JSON (the config column of the type-0 settings
// record "referral"); an empty value when the record is missing or its
// config is empty (switched off). A failed read is an error, never "off".
baselib::mysql::TextResult ReferralConfig();

// A stored money figure as a number: plain or exponent notation, as
// MoneyText writes it ("1.5e+06" included); 0 when empty or no number.
double ReadFigure(const std::string& text);
// The shortest text that reads back as the same double, with an exponent
// from one million on and below 0.0001 ("12.5", "1e+06", "5e-05").
std::string MoneyText(double value);

// Runs body in one transaction after taking the referrer's guard (his users
// row, locked for the transaction). The body may run again on a deadlock
// (see WithTransaction), so it keeps no state outside. Returns body's error,
// or the database's; "referrer not found" when there is no such user.
std::string WithReferrer(const std::string& referrerId, const std::function<std::string(baselib::mysql::Tx&)>& body);

struct Figures {
  double total = 0;     // commision_total, 0 when missing or no number
  double withdrew = 0;  // commision_withdrew, 0 when missing or no number
  bool hasTotal = false;
  bool hasWithdrew = false;
  double Available() const { return total - withdrew; }
};

// The referrer's figures, their rows locked for the transaction; inside
// WithReferrer only.
Figures ReadFigures(baselib::mysql::Tx& tx, const std::string& referrerId, std::string& error);

// The referrer's figures as stored, for showing them (no lock).
Figures StoredFigures(const std::string& referrerId);

// Creates the figure rows the referrer lacks: commision_withdrew as the sum
// of all his payout rows (any status), commision_total as "0". Inside
// WithReferrer only; figures is updated to what is stored.
std::string CreateMissingFigures(baselib::mysql::Tx& tx, const std::string& referrerId, Figures& figures);

// Stores one figure ("commision_total" or "commision_withdrew") of the
// referrer, creating its row when he has none. Inside WithReferrer only.
std::string StoreFigure(baselib::mysql::Tx& tx, const std::string& referrerId, const std::string& name,
                        double value);

// Creates the referrer's missing figure rows under his guard.
std::string EnsureFigures(const std::string& referrerId);

// The rules of one commission run.
struct CommissionRules {
  // Periods whose start (stime) lies before this Unix time earn commission.
  int64_t cutoff = 0;
  // false: periods already credited are skipped and the run adds to the
  // stored total. true: every eligible period is credited anew at today's
  // rates and the total is rebuilt from zero out of the periods reached.
  bool recompute = false;
};

// The cut-off of the client's run: now less the setting's freeze days
// (a number, possibly with a fraction; 0 when missing or no number).
int64_t FreezeCutoff(const std::string& referralConfig, int64_t now);

struct CommissionOutcome {
  // "" on success; else the reply's message: a credited period's config that
  // is not a JSON object of texts (periods credited before it stay
  // credited), or a database error (then nothing of this run is kept).
  std::string error;
  double total = 0;      // the referrer's commission total after the run
  int credited = 0;      // periods credited by this run
};

// The commission run of one referrer under his guard: for every product
// type (in the database's order) at the rate commission_<type id> of
// referralConfig, every period of the users he referred with stime before
// the cut-off earns amount x rate / 100, where a product's own referralrate
// (other than "0", missing or no number) replaces the type's rate and a
// negative one means no commission. Each credited period is marked with
// referral_revenue in its config and the total grows by the same amount.
// Missing figure rows are created first.
CommissionOutcome RunCommission(const std::string& referrerId, const std::string& referralConfig,
                                const CommissionRules& rules);

}  // namespace rUser::referral
