// The one reference holder, over a counted stand-in object: what each
// operation retains and releases, for a move-only kind (as Core Foundation's)
// and a kind whose copies retain (as Objective-C's), and the empty-holder
// rule of InitializeInto. Assertions stay on in this unit whatever the build
// type, so the rule's check is reached.
#undef NDEBUG
#include <gtest/gtest.h>

#include <type_traits>

#include "platform/ScopedRef.h"

namespace corvane {
namespace {

struct Counted {
  int references = 1;
};

int g_retains = 0;
int g_releases = 0;

template <bool CopyRetains>
struct CountingTraits {
  using Ref = Counted*;
  using AnyRef = void*;
  static Ref retain(Ref ref) {
    ++g_retains;
    ++ref->references;
    return ref;
  }
  static void release(Ref ref) {
    ++g_releases;
    --ref->references;
  }
  static constexpr bool kCopyRetains = CopyRetains;
};

using MoveOnly = ScopedRef<CountingTraits<false>>;
using Copyable = ScopedRef<CountingTraits<true>>;

static_assert(!std::is_copy_constructible_v<MoveOnly> && !std::is_copy_assignable_v<MoveOnly>);
static_assert(std::is_nothrow_move_constructible_v<MoveOnly> && std::is_nothrow_move_assignable_v<MoveOnly>);
static_assert(std::is_copy_constructible_v<Copyable> && std::is_copy_assignable_v<Copyable>);

class ScopedRefTest : public ::testing::Test {
 protected:
  void SetUp() override { g_retains = g_releases = 0; }
};

TEST_F(ScopedRefTest, AdoptTakesOverAndRetainTakesItsOwn) {
  Counted a, b;
  {
    MoveOnly adopted = MoveOnly::adopt(&a);
    MoveOnly retained = MoveOnly::retain(&b);
    MoveOnly none = MoveOnly::retain(nullptr);
    EXPECT_EQ(adopted.get(), &a);
    EXPECT_EQ(retained.get(), &b);
    EXPECT_FALSE(none);
    EXPECT_EQ(g_retains, 1);
    EXPECT_EQ(g_releases, 0);
  }
  EXPECT_EQ(a.references, 0);
  EXPECT_EQ(b.references, 1);
  EXPECT_EQ(g_releases, 2);
}

TEST_F(ScopedRefTest, MovesHandOverWithoutCountingAndAssignmentReleasesWhatWasHeld) {
  Counted a, b;
  MoveOnly first = MoveOnly::adopt(&a);
  MoveOnly second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(second.get(), &a);
  EXPECT_EQ(g_retains + g_releases, 0);

  MoveOnly other = MoveOnly::adopt(&b);
  second = std::move(other);
  EXPECT_EQ(a.references, 0);
  EXPECT_EQ(second.get(), &b);
  auto& alias = second;
  second = std::move(alias);
  EXPECT_EQ(second.get(), &b);
  EXPECT_EQ(b.references, 1);

  second.reset();
  EXPECT_FALSE(second);
  second.reset();
  EXPECT_EQ(g_releases, 2);
  EXPECT_EQ(g_retains, 0);
}

TEST_F(ScopedRefTest, CopiesRetainWhereTheKindSaysSo) {
  Counted a, b;
  Copyable first = Copyable::adopt(&a);
  Copyable copy(first);
  EXPECT_EQ(copy.get(), &a);
  EXPECT_EQ(a.references, 2);

  Copyable other = Copyable::adopt(&b);
  copy = other;
  EXPECT_EQ(a.references, 1);
  EXPECT_EQ(b.references, 2);
  // Assigning a holder to itself keeps the object it holds.
  const Copyable& same = copy;
  copy = same;
  EXPECT_EQ(copy.get(), &b);
  EXPECT_EQ(b.references, 2);

  Copyable empty;
  copy = empty;
  EXPECT_FALSE(copy);
  EXPECT_EQ(b.references, 1);
}

TEST_F(ScopedRefTest, ReleaseHandsTheReferenceToTheCaller) {
  Counted a;
  {
    MoveOnly held = MoveOnly::adopt(&a);
    Counted* owned = held.release();
    EXPECT_EQ(owned, &a);
    EXPECT_FALSE(held);
  }
  EXPECT_EQ(a.references, 1);
  EXPECT_EQ(g_releases, 0);
}

TEST_F(ScopedRefTest, InitializeIntoLetsACallWriteItsReferenceIntoAnEmptyHolder) {
  Counted a;
  {
    MoveOnly out;
    *out.InitializeInto() = &a;
    EXPECT_EQ(out.get(), &a);
    MoveOnly typed;
    *typed.InitializeIntoTypeRef() = &a;
    EXPECT_EQ(typed.get(), &a);
    ++a.references;
  }
  EXPECT_EQ(a.references, 0);
  EXPECT_EQ(g_releases, 2);
}

TEST(ScopedRefDeathTest, InitializeIntoRefusesAHolderThatStillHoldsAReference) {
  Counted a;
  MoveOnly held = MoveOnly::adopt(&a);
  EXPECT_DEATH(held.InitializeInto(), "InitializeInto\\(\\) on a holder that still holds a reference");
  EXPECT_DEATH(held.InitializeIntoTypeRef(), "still holds a reference");
}

}  // namespace
}  // namespace corvane
