// What the stand-ins of the program tests (src/testing/stand_ins) record for
// the calls the tool makes, as lines of calls.log: a stand-in's name, each
// argument in brackets, and what came on its standard input in angle
// brackets.
#pragma once

#include <string>

namespace mavo::testing {

// What the stand-in disk service is asked to unlock and format.
inline const std::string kServiceUnlock =
    "udisksctl [unlock] [-b] [/dev/loop7] [--key-file] [/dev/stdin] "
    "[--no-user-interaction] <correct horse>";
inline const std::string kServiceFormat =
    "gdbus [call] [--system] [--dest] [org.freedesktop.UDisks2] [--object-path] "
    "[/org/freedesktop/UDisks2/block_devices/dm_2d3] [--method] "
    "[org.freedesktop.UDisks2.Block.Format] [btrfs] "
    "[{'label': <'mavo'>, 'take-ownership': <true>, 'no-discard': <true>}]";

// What an ordinary user's run asks before anything else, as the stand-in
// gdbus records it: whether the disk service answers, and whether polkit
// lets this process set up a loop device. Calls shows the subject's pid and
// start time as PID and START.
inline const std::string kServiceAsked =
    "gdbus [call] [--system] [--dest] [org.freedesktop.UDisks2] [--object-path] "
    "[/org/freedesktop/UDisks2/Manager] [--timeout] [10] [--method] "
    "[org.freedesktop.DBus.Properties.Get] [org.freedesktop.UDisks2.Manager] [Version]";
inline const std::string kAuthorityAsked =
    "gdbus [call] [--system] [--dest] [org.freedesktop.PolicyKit1] [--object-path] "
    "[/org/freedesktop/PolicyKit1/Authority] [--timeout] [10] [--method] "
    "[org.freedesktop.PolicyKit1.Authority.CheckAuthorization] "
    "[('unix-process', {'pid': <uint32 PID>, 'start-time': <uint64 START>})] "
    "[org.freedesktop.udisks2.loop-setup] [@a{ss} {}] [uint32 0] ['']";

// What open, enter and passphrase ask of the chest file before the
// passphrase: its key slots, to know whether this machine can unlock one.
inline const std::string kKeySlotsAsked = "cryptsetup [luksDump] [/dev/fd/N]";

// What an ordinary user's grow asks the disk service before the passphrase:
// whether it can grow a mounted btrfs.
inline const std::string kResizeAsked =
    "gdbus [call] [--system] [--dest] [org.freedesktop.UDisks2] [--object-path] "
    "[/org/freedesktop/UDisks2/Manager] [--timeout] [10] [--method] "
    "[org.freedesktop.UDisks2.Manager.CanResize] [btrfs]";

}  // namespace mavo::testing
