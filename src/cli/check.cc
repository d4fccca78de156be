#include "cli/check.h"

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "chest/check.h"
#include "chest/chest_file.h"
#include "chest/discovery.h"
#include "cli/check_report.h"
#include "cli/fill_meter.h"
#include "cli/say.h"
#include "sys/output.h"
#include "text/quote.h"

namespace mavo::cli {
namespace {

// The scrub's progress on the fill's meter: bytes read of those to read.
keepers::ScrubMeter OnTheFillMeter(chest::FillMeter meter) {
  return [meter = std::move(meter)](const keepers::ScrubProgress& p) {
    using Stage = chest::FillProgress::Stage;
    meter(chest::FillProgress{
        .stage = p.ended ? Stage::kEnded : Stage::kWriting, .on_disk = p.read, .size = p.total});
  };
}

// The report of a check that ran to its end, and how the run ends: failed
// when the check found damage or the close after it left something.
text::Result<Ending> Reported(const std::string& path, const chest::CheckOutcome& outcome) {
  if (!outcome.scrubbed) {
    return text::Fail(outcome.error.value_or(text::Error("the check did not finish")));
  }
  const CheckReport report = ReportOf(path, *outcome.scrubbed);
  sys::WriteOut(STDOUT_FILENO, report.out);
  std::string failure = report.failure.value_or("");
  if (outcome.error) failure += (failure.empty() ? "" : "; ") + outcome.error->message();
  if (!failure.empty()) return text::Fail(failure);
  return Ending{};
}

}  // namespace

text::Result<Ending> CheckChest(const Args& args, const chest::Context& context) {
  const text::Result<std::string> path = pathAnd(args, {});
  if (!path) return text::Fail(path.error());
  const keepers::keeper& keeper = context.keeper;
  if (!keeper.Scrubs()) {
    return text::Fail(keeper.Name() +
                      " cannot check a chest: reading every block of it needs root. Run: sudo "
                      "mavo-chest check " +
                      text::ShellWord(*path));
  }
  const keepers::ScrubMeter meter = OnTheFillMeter(StderrFillMeter());
  const std::pair<chest::Opened, bool> attached = chest::Attached(*path, context.prefix);
  chest::CheckOutcome outcome;
  if (attached.second) {
    text::Result<keepers::Scrubbed> where =
        chest::CheckWhereItIs(*path, attached.first, say, meter, context);
    if (!where) return text::Fail(where.error());
    outcome.scrubbed = std::move(*where);
  } else {
    // Read-only, whatever the file allows: a check changes nothing.
    const text::Result<chest::Opened> opened =
        openIt(*path, chest::OpenChestFile(*path, chest::ChestUse::kHold, context.owner),
               keepers::Access::kReadOnly, "", context);
    if (!opened) return text::Fail(opened.error());
    outcome = chest::CheckAndClose(*opened, say, meter, context);
  }
  return Reported(*path, outcome);
}

}  // namespace mavo::cli
