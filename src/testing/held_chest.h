// The chest file held as a command holds it before it looks at it, for the
// steps that take the held file (chest::MayOpen).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "chest/chest_file.h"
#include "sys/fd.h"
#include "sys/owner.h"
#include "text/error.h"

namespace mavo::testing {

// chest::OpenChestFile with ChestUse::kHold; an invalid descriptor, and a
// test failure, when the file cannot be held.
inline sys::Fd HeldChest(const std::string& path, const sys::Owner& owner) {
  text::Result<sys::Fd> held = chest::OpenChestFile(path, chest::ChestUse::kHold, owner);
  EXPECT_TRUE(held) << path << ": " << held.error().message();
  return held ? std::move(*held) : sys::Fd();
}

}  // namespace mavo::testing
