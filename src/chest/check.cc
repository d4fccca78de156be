#include "chest/check.h"

#include "chest/chest_file.h"
#include "chest/lifecycle_steps.h"
#include "sys/block_devices.h"
#include "sys/files.h"
#include "sys/interrupts.h"
#include "text/path.h"
#include "text/quote.h"

namespace mavo::chest {

text::Result<keepers::Scrubbed> CheckWhereItIs(const std::string& path, const Opened& found,
                                               const Progress& progress,
                                               const keepers::ScrubMeter& meter,
                                               const Context& context) {
  const sys::Owner& owner = context.owner;
  if (owner.ActsForAUser()) {
    // As close does: only the very file the kernel holds, and only when the
    // user may read it, not whatever now bears its name.
    text::Result<sys::Fd> file = OpenChestFile(path, ChestUse::kRead, owner);
    if (!file) return text::Fail(std::move(file.error()));
    if (!sys::IsBackedBy(text::LastElement(found.Loop), sys::NamedFileOf(path, file->get()),
                         context.prefix)) {
      return text::Fail(path + " is not open");
    }
  }
  if (found.Mount.empty()) {
    return text::Fail(path + " is open but mounted nowhere, so there is nothing to check: run " +
                      "mavo-chest close " + text::ShellWord(path) + ", then check it again");
  }
  progress("reading every block of " + path + " where it is open, at " +
           text::ShownName(found.Mount) + "\u2026");
  return context.keeper.Scrub(found.Loop, found.Mount, meter);
}

CheckOutcome CheckAndClose(const Opened& opened, const Progress& progress,
                           const keepers::ScrubMeter& meter, const Context& context) {
  progress("reading every block of " + opened.Path + "\u2026");
  text::Result<keepers::Scrubbed> scrubbed = context.keeper.Scrub(opened.Loop, opened.Mount, meter);
  // Whatever the check did, the chest goes back to what it was: closed. Its
  // file is the one the loop device holds, as the check's own open attached
  // it.
  text::Result<void> closed =
      closeUp(opened, sys::HeldFileOf(text::LastElement(opened.Loop), context.prefix), context);
  CheckOutcome outcome;
  if (scrubbed) {
    outcome.scrubbed = std::move(*scrubbed);
    if (!closed) outcome.error = std::move(closed.error());
    return outcome;
  }
  if (context.interrupt.Came()) {
    outcome.error =
        closed ? text::Error(kCheckInterrupted)
               : text::Error("interrupted; the check stopped, but " + closed.error().message());
    return outcome;
  }
  outcome.error = closed
                      ? std::move(scrubbed.error())
                      : text::Error(scrubbed.error().message() + "; " + closed.error().message());
  return outcome;
}

}  // namespace mavo::chest
