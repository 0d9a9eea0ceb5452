// The start-up decision: which first screen, and whether onboarding opens.
#include <gtest/gtest.h>

#include "app/platform/preferences.h"
#include "tests/app/state/desk_fixture.h"
#include "tests/app/state/state_fixture.h"
#include "velmara/login_entry.h"

namespace plumo::app::test {
namespace {

class StartupTest : public StateTest {};

// A launched value of true rules the login page out for every provider. Otherwise it shows when
// there is no user or the provider is "anon", and a google user skips it. A missing preference
// counts as not launched, as the second row shows.
TEST_F(StartupTest, TheLoginEntryIsForAGuestWhoHasNotLaunched) {
  struct Case {
    std::optional<bool> launched;
    std::optional<std::string> provider;  // none: no signed-in user
    bool login;
  } cases[] = {
      {false, std::nullopt, true}, {std::nullopt, "anon", true}, {false, "google", false},
      {true, std::nullopt, false}, {true, "anon", false},
  };
  for (const Case& c : cases) {
    // The state is shared by all rows, so a row without a value must remove the key, or it would
    // read what the row before it stored.
    if (c.launched) state.preferences->setBool("launched", *c.launched);
    else state.preferences->remove("launched");
    state.user.reset();
    if (c.provider) state.user = bridge::UserInfoDto{"u1", "Ada", *c.provider};
    FirstScreen first = run(decideFirstScreen(state));
    EXPECT_EQ(first.showLogin, c.login) << c.launched.value_or(false) << " " << c.provider.value_or("none");
  }
}

// needs is looked at first: when it is false neither callback runs. A guest who needs onboarding
// sees it without adopt being asked, and a signed-in student sees it only if adopt answers false.
// Only a successful adoption calls mark.
TEST_F(StartupTest, OnboardingIsAskedOfTheProfileOnlyForASignedInStudent) {
  struct Case {
    bool needs, guest;
    std::optional<bool> adopted;  // none: adopt must not be asked
    bool show, marked;
  } cases[] = {
      {false, false, std::nullopt, false, false},
      {false, true, std::nullopt, false, false},
      {true, true, std::nullopt, true, false},
      {true, false, true, false, true},
      {true, false, false, true, false},
  };
  for (const Case& c : cases) {
    int asked = 0;
    bool marked = false;
    AdoptProfile adopt = [&] {
      ++asked;
      return async::ready(c.adopted.value_or(false));
    };
    MarkOnboarded mark = [&] {
      marked = true;
      return async::ready();
    };
    EXPECT_EQ(run(resolveOnboarding(adopt, c.needs, c.guest, mark)), c.show);
    // The exact count also catches a second call to adopt, and a call in the rows where the false
    // it falls back to would go unnoticed.
    EXPECT_EQ(asked, c.adopted ? 1 : 0);
    EXPECT_EQ(marked, c.marked);
  }
}

TEST_F(StartupTest, AnAdoptedProfileStoresOnboarded) {
  EXPECT_FALSE(run(resolveOnboarding([] { return async::ready(true); }, true, false, markOnboardedFor(state))));
  EXPECT_EQ(state.preferences->getBool("onboarded"), true);
}

TEST_F(StartupTest, AProfileThatTakesOver4sCountsAsNone) {
  // The first half is the task that slow hands out, the second resolves it. Nothing resolves it
  // before the limit, so only the fake clock can end the wait, at 3999 + 1 = 4000 ms.
  auto pending = async::makePending<bool>();
  auto slow = [&] { return std::move(pending.first); };
  auto answer = resolveOnboarding([&] { return adoptWithin(slow, kAdoptLimit, clock); }, true, false, markOnboardedFor(state));
  clock.advance(async::Millis(3999));
  EXPECT_FALSE(answer.done());
  clock.advance(async::Millis(1));
  ASSERT_TRUE(answer.done());
  EXPECT_TRUE(answer.get());
  pending.second.resolve(true);  // too late: nothing changes
  // Unset is not the same as false here: the late answer must not have stored anything at all.
  EXPECT_FALSE(state.preferences->getBool("onboarded").has_value());
}

TEST_F(StartupTest, WithoutAProfileToAdoptASignedInStudentIsAsked) {
  state.user = bridge::UserInfoDto{"u1", "Ada", "google"};
  FirstScreen first = run(decideFirstScreen(state));
  EXPECT_FALSE(first.showLogin);
  EXPECT_TRUE(first.showOnboarding);
}

// Through the real hub against the learning service: the account's own profile decides.
class ReturningStudentTest : public DeskTest {};

TEST_F(ReturningStudentTest, AnAccountWithAProfileIsNotOnboardedAgain) {
  state.user = bridge::UserInfoDto{"u1", "Asha G", "google"};
  fake.on("GET /api/v1/users/me", 200, R"({"name": "Asha", "profile": {"goal": "JEE", "standard": "12"}})");
  FirstScreen first = await(decideFirstScreen(state));
  EXPECT_FALSE(first.showOnboarding);
  EXPECT_EQ(state.preferences->getBool("onboarded"), true);
  EXPECT_EQ(state.displayName(), "Asha");
  EXPECT_EQ(pref("profile_goal"), "JEE");
  // Adopting only reads the account: its name and goal are taken over here and nothing is sent
  // back.
  EXPECT_EQ(fake.count("PUT /api/v1/users/profile"), 0u);
}

TEST_F(ReturningStudentTest, AnAccountWithoutAProfileIsAsked) {
  state.user = bridge::UserInfoDto{"u1", "Asha G", "google"};
  // A profile with an empty goal and standard counts as none, even though the account has a name.
  fake.on("GET /api/v1/users/me", 200, R"({"name": "Asha", "profile": {"goal": "", "standard": ""}})");
  FirstScreen first = await(decideFirstScreen(state));
  EXPECT_TRUE(first.showOnboarding);
  // Shows that the service was really asked, so the answer comes from the empty profile and not
  // from a skipped request.
  EXPECT_EQ(fake.count("GET /api/v1/users/me"), 1u);
  EXPECT_FALSE(state.preferences->getBool("onboarded").has_value());
}

}  // namespace
}  // namespace plumo::app::test
