#include "sys/users.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace mavo::sys {
namespace {

// The name alone is the name a full look-up gives, and a uid no one has is
// refused in the same words.
TEST(UserName, IsTheNameTheFullLookUpGives) {
  for (const uid_t uid : {uid_t{0}, ::geteuid()}) {
    const text::Result<User> user = LookUpUser(uid);
    const text::Result<std::string> name = UserName(uid);
    ASSERT_EQ(name.has_value(), user.has_value()) << uid;
    if (user) {
      EXPECT_EQ(*name, user->name) << uid;
    }
  }
  constexpr uid_t kNoOne = 2147480001;
  const text::Result<std::string> none = UserName(kNoOne);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "there is no user with uid 2147480001");
  EXPECT_EQ(LookUpUser(kNoOne).error().message(), none.error().message());
}

}  // namespace
}  // namespace mavo::sys
