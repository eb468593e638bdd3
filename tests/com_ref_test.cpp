#include <gtest/gtest.h>

#include <utility>

#include "platform/com_ref.h"

namespace {

// An object whose count the test reads; it starts with the one reference a
// creating call hands over.
struct Counted {
    int references = 1;
    unsigned long AddRef() { return static_cast<unsigned long>(++references); }
    unsigned long Release() { return static_cast<unsigned long>(--references); }
};

}  // namespace

TEST(ComRef, EachHolderReleasesExactlyTheReferenceItHolds) {
    Counted a, b;
    {
        ComRef<Counted> first;
        first.attach(&a);
        EXPECT_EQ(a.references, 1);
        ComRef<Counted> copy(first);
        EXPECT_EQ(a.references, 2);
        ComRef<Counted> moved(std::move(copy));
        EXPECT_EQ(a.references, 2);
        EXPECT_FALSE(copy);
        EXPECT_EQ(moved.get(), &a);

        ComRef<Counted> other = ComRef<Counted>::copyOf(&b);
        EXPECT_EQ(b.references, 2);
        other = first;  // b's reference released, a's taken
        EXPECT_EQ(b.references, 1);
        EXPECT_EQ(a.references, 3);
        other = other;  // NOLINT: assigning itself keeps the one reference
        EXPECT_EQ(a.references, 3);
        other = std::move(other);
        EXPECT_EQ(a.references, 3);
        other = std::move(moved);  // other's own reference released, moved's taken over
        EXPECT_EQ(a.references, 2);
        EXPECT_FALSE(moved);

        first.attach(&b);  // a released, b's caller reference taken over
        EXPECT_EQ(a.references, 1);
        EXPECT_EQ(b.references, 1);
        Counted* out = first.detach();
        EXPECT_EQ(out, &b);
        EXPECT_EQ(b.references, 1);
        b.Release();  // the caller's, after detach
    }
    EXPECT_EQ(a.references, 0);
    EXPECT_EQ(b.references, 0);
}
