// How long each program the tool runs may take before it is ended and its
// step fails. A program that never ends would otherwise hold the command, and
// the terminal, for good: a system bus that takes a connection and never
// answers keeps gdbus in its handshake, where gdbus's own --timeout does not
// reach. Each limit is far above what its step takes on a small board, even
// under emulation, so that it only ever cuts short a program that hangs. The
// ledger program has none: it runs for as long as its user works in it.
#pragma once

#include <chrono>
#include <cstdint>

namespace mavo::keepers {

// A question on the system bus to the disk service or to polkit, which either
// answers within moments: above gdbus's own --timeout of 10 s, so that gdbus
// says why itself where it can, with room for the bus to start the service on
// demand.
inline constexpr std::chrono::seconds kBusQuestion{25};

// Attaching, mounting, unmounting, locking and detaching (losetup, mount,
// umount, cryptsetup close, and udisksctl for the same), and reading a key
// slot's header (cryptsetup luksDump): seconds of kernel work, and
// a wait for udev to settle, which a busy board can draw out.
inline constexpr std::chrono::minutes kDeviceStep{2};

// Every step that derives a key from a passphrase (cryptsetup luksFormat,
// open and luksChangeKey, which derives two, and udisksctl unlock): each
// derivation costs seconds of 256 MiB of memory on a board, and a board
// under emulation, or one that swaps, takes many times that.
inline constexpr std::chrono::minutes kKeyStep{10};

// Making the filesystem (mkfs.btrfs, and the disk service's Format), and
// growing it (btrfs filesystem resize, the disk service's Resize): trees
// written onto a volume that may be large, on storage that may be slow (an SD
// card).
inline constexpr std::chrono::minutes kFilesystemStep{30};

// How long the disk service may go on with a step after its client was ended
// at the client's deadline: the service does the work itself, and finishes a
// job whether or not anyone still waits for it (an unlock's key derivation,
// a mount), so what it did after all is only seen, and undone, once it is
// done. Enough for a slow board to finish what it was nearly done with; a
// service that hangs is left to it, and the error says so.
inline constexpr std::chrono::minutes kServiceAfterClient{2};

// How often the disk service is asked meanwhile whether it is done: each
// question is a moment's work for it.
inline constexpr std::chrono::milliseconds kServicePoll{500};

// Reading every block of a chest's filesystem (btrfs scrub): its start, and
// then as long as the bytes it reads take at the pace of the slowest storage
// a chest may live on, an old SD card or a failing disk that reads each
// sector again and again, far below the 10 MB/s and more of any sound card.
inline constexpr std::chrono::minutes kScrubStart{10};
inline constexpr std::int64_t kSlowestReadPerSecond = std::int64_t{1} << 20;
[[nodiscard]] constexpr std::chrono::milliseconds ScrubDeadline(std::int64_t bytes) {
  return kScrubStart + std::chrono::seconds(bytes / kSlowestReadPerSecond);
}

// stty at the passphrase prompt: a moment's work on the terminal, but one
// that the terminal stops (the tool run in the background) waits for good.
inline constexpr std::chrono::seconds kTerminalSetting{30};

}  // namespace mavo::keepers
