/*
 * Keeps the command-line help as one compile-time constant and offers it two ways, as a view for
 * callers that want the text and as a direct write to a descriptor, so both give the same bytes.
 */
#include "cli/usage.h"

#include "sys/output.h"

namespace mavo::cli {
namespace {

// Adjacent literals join with nothing between them, so each line needs its own \n or it runs into
// the next. Descriptions start after 35 characters: "  mavo-chest make PATH --size 2G" takes 32,
// plus three spaces. A longer command means padding every row again.
constexpr std::string_view kUsage =
    "mavo-chest - a Mavo in one file\n"
    "\n"
    "  mavo-chest make PATH --size 2G   make a chest of exactly that size\n"
    "  mavo-chest open PATH             unlock it and say where the vault is\n"
    "  mavo-chest enter PATH            open it, run mavo in it, close it after\n"
    "  mavo-chest close PATH            unmount, lock, and let go of the file\n"
    "  mavo-chest check PATH            read it all back, say what is damaged\n"
    "  mavo-chest grow PATH --size 4G   make a closed chest larger\n"
    "  mavo-chest passphrase PATH       give it a new passphrase\n"
    "  mavo-chest recovery-key PATH     a paper key for when the passphrase is lost\n"
    "  mavo-chest status                what is open\n"
    "\n"
    "The size is chosen when the chest is made and the file is filled with random\n"
    "bytes first, so the file is the same size and looks the same whether it holds\n"
    "one sentence or ten thousand. It changes only when you grow the chest.\n"
    "\n"
    "open PATH --read-only changes not one byte of the file; a chest that cannot\n"
    "be written opens read-only by itself. check reads every block of a chest back\n"
    "against its checksum and names the damaged files; it needs root.\n"
    "\n"
    "On your own desktop this needs neither sudo nor a password: the disk service\n"
    "your desktop already trusts does the privileged part for the session you are\n"
    "sitting at. Over ssh or in a script there is no such session, and then it\n"
    "needs root.\n"
    "\n"
    "The passphrase is the chest's own, not the ledger's. It is asked for on the\n"
    "terminal, or comes from the file named by MAVO_CHEST_PASSPHRASE_FILE; a new\n"
    "one, from the file named by MAVO_CHEST_NEW_PASSPHRASE_FILE. Wherever it is\n"
    "asked for, the chest's recovery key opens it too.\n";

}  // namespace

// The view points at a string literal, which lives as long as the program, so callers may keep it
// and have nothing to free.
std::string_view UsageText() { return kUsage; }

// Returns nothing, so the caller chooses its own exit status.
void usage(int fd) { sys::WriteOut(fd, kUsage); }

}  // namespace mavo::cli
