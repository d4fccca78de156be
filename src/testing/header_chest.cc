/*
 * Makes and changes a LUKS2 header in a plain file by running the real cryptsetup, and reads it
 * back through the chest's own parsers. FormatHeader comes first, since the other steps work on
 * the header it wrote. Changes go through one wrapper, which passes a secret on standard input and
 * turns an unexpected refusal into a test failure that shows the command line.
 */
#include "testing/header_chest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "testing/run_program.h"

namespace mavo::testing {
namespace {

const std::vector<std::string> kCheap = {"--pbkdf", "pbkdf2", "--pbkdf-force-iterations", "1000"};

// Runs cryptsetup with args, input on its standard input; whether it
// succeeded, a failed test when it did not and should have.
bool Cryptsetup(std::vector<std::string> args, std::string input, bool expect = true) {
  args.insert(args.begin(), RealCryptsetup());
  ProgramOptions options;
  options.stdin_text = std::move(input);
  const ProgramResult r = RunProgram(args, options);
  if (expect && r.exit_code != 0) {
    std::string line;
    for (const std::string& a : args) line += " " + a;
    ADD_FAILURE() << "cryptsetup" << line << ": " << r.out << r.err;
  }
  return r.exit_code == 0;
}

}  // namespace

std::string RealCryptsetup() {
  for (const char* path : {"/usr/sbin/cryptsetup", "/sbin/cryptsetup"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

bool FormatHeader(const std::string& path, std::string_view passphrase) {
  if (!std::ofstream(path)) return false;
  // Gives the empty file its full 4194304 bytes before formatting; the two metadata copies of 16
  // KiB and the 2 MiB key slot area have to fit in it.
  if (::truncate(path.c_str(), 4 << 20) != 0) return false;
  std::vector<std::string> args = {"luksFormat",
                                   "--type",
                                   "luks2",
                                   "--batch-mode",
                                   "--luks2-metadata-size",
                                   "16k",
                                   "--luks2-keyslots-size",
                                   "2m"};
  args.insert(args.end(), kCheap.begin(), kCheap.end());
  args.insert(args.end(), {"--key-file", "-", path});
  return Cryptsetup(args, std::string(passphrase));
}

bool AddSecret(const std::string& path, std::string_view by, std::string_view secret, int slot) {
  // Standard input already carries the secret that unlocks the header, so the new one has to come
  // from a file, which is removed whether or not cryptsetup took it.
  const std::string file = path + ".new-secret";
  if (!(std::ofstream(file) << secret)) return false;
  std::vector<std::string> args = {"luksAddKey"};
  args.insert(args.end(), kCheap.begin(), kCheap.end());
  args.insert(args.end(), {"--key-file", "-", "--new-key-slot", std::to_string(slot), path, file});
  const bool added = Cryptsetup(args, std::string(by));
  ::unlink(file.c_str());
  return added;
}

bool PlantMark(const std::string& path, int slot) {
  // The JSON names no key slot itself; --key-slot ties the token to the slot as it is imported.
  return Cryptsetup(
      {"token", "import", "--json-file", "-", "--key-slot", std::to_string(slot), path},
      R"({"type":"mavo-chest-recovery","keyslots":[]})");
}

bool KillSlot(const std::string& path, int slot) {
  return Cryptsetup({"luksKillSlot", "--batch-mode", path, std::to_string(slot)}, "");
}

bool Opens(const std::string& path, std::string_view secret) {
  // A refusal is an answer here, not a test failure, hence the false. It does not tell a wrong
  // secret from another error, such as a missing file.
  return Cryptsetup({"open", "--test-passphrase", "--key-file", "-", path}, std::string(secret),
                    false);
}

Header HeaderOf(const std::string& path) {
  const ProgramResult r = RunProgram({RealCryptsetup(), "luksDump", path});
  EXPECT_EQ(r.exit_code, 0) << "cryptsetup luksDump " << path << ": " << r.err;
  Header header;
  // Only the slot numbers are kept, so two headers compare equal even when a slot's contents
  // differ.
  for (const chest::KeySlot& slot : chest::KeySlotsIn(r.out)) header.slots.push_back(slot.number);
  header.tokens = chest::TokensIn(r.out);
  return header;
}

// The script rebuilds its argument list while looping over the old one: the shell expands "$@"
// before the first pass, so clearing it there loses nothing. For example, "--pbkdf argon2id
// --pbkdf-memory 65536 x" becomes "--pbkdf pbkdf2 x". An option and its value must be separate
// words, as "--pbkdf=argon2id" would pass unchanged. The script expects $input to be set before it
// runs, and exits with cryptsetup's status, the last in the pipe.
std::string CheapCryptsetup() {
  // Each derivation option is dropped or given the cheap value; every other
  // argument, and what came on standard input, goes on as it came.
  return "first=1; skip=\n"
         "for a in \"$@\"; do\n"
         "  if [ $first = 1 ]; then set --; first=0; fi\n"
         "  case \"$skip\" in\n"
         "    drop) skip=; continue ;;\n"
         "    pbkdf) skip=; set -- \"$@\" pbkdf2; continue ;;\n"
         "    iterations) skip=; set -- \"$@\" 1000; continue ;;\n"
         "  esac\n"
         "  case \"$a\" in\n"
         "    --pbkdf) skip=pbkdf ;;\n"
         "    --pbkdf-force-iterations) skip=iterations ;;\n"
         "    --pbkdf-memory | --pbkdf-parallel) skip=drop; continue ;;\n"
         "  esac\n"
         "  set -- \"$@\" \"$a\"\n"
         "done\n"
         "printf '%s' \"$input\" | " +
         RealCryptsetup() +
         " \"$@\"\n"
         "exit $?\n";
}

}  // namespace mavo::testing
