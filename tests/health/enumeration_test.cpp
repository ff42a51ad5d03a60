// The enumeration handles: reference counts of the masters, shared positions of copies, assignment,
// and the walks over maps and sequences.
#include "health/enumeration.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace {

// The walks hand out pointers to these, so a test can tell items apart by address as well as by
// code.
struct Item {
    int code;
};

using Sequence = std::vector<const Item*>;

// A sequence master that says when it is destroyed.
class WatchedMaster : public SimpleContainerEnum<Sequence> {
  public:
    // Keeps a reference to the caller's flag, which must therefore outlive the master.
    WatchedMaster(const Sequence& items, bool& destroyed)
        : SimpleContainerEnum<Sequence>(items), destroyed_(destroyed) {}
    ~WatchedMaster() override { destroyed_ = true; }

  private:
    bool& destroyed_;
};

// The handle comes by value, yet copies share one position, so this uses up the caller's walk as
// well.
template <typename Element>
std::vector<int> Codes(Enumeration<Element> walk) {
    std::vector<int> codes;
    while (walk.hasMore()) codes.push_back(walk.next()->code);
    return codes;
}

const Item kItems[] = {{1}, {2}, {3}};
const Sequence kSequence = {&kItems[0], &kItems[1], &kItems[2]};

TEST(Enumeration, MasterCountsItsReferences) {
    bool destroyed = false;
    auto* master = new WatchedMaster(kSequence, destroyed);
    // A new master starts with no references. addRef adds a signed amount and returns the new
    // count, and reaching zero destroys the master: 0, 1, 2, then 0. It must live on the heap and
    // not be touched afterwards.
    EXPECT_EQ(master->addRef(1), 1);
    EXPECT_EQ(master->addRef(1), 2);
    EXPECT_EQ(master->addRef(-2), 0);
    EXPECT_TRUE(destroyed);
}

TEST(Enumeration, LastHandleDestroysTheMaster) {
    bool destroyed = false;
    auto* master = new WatchedMaster(kSequence, destroyed);
    {
        Enumeration<const Item*> handle(master);
        {
            Enumeration<const Item*> copy(handle);
            // Adding 0 reads the count without changing it.
            EXPECT_EQ(master->addRef(0), 2);
        }
        EXPECT_FALSE(destroyed);
        EXPECT_EQ(master->addRef(0), 1);
    }
    EXPECT_TRUE(destroyed);
}

TEST(Enumeration, CopiesShareOnePosition) {
    Enumeration<const Item*> first = EnumerateSequence<const Item*>(kSequence);
    Enumeration<const Item*> second(first);
    std::vector<int> codes;
    // The turns go first, second, first. With separate positions the codes would be 1, 1, 2, 2, 3.
    for (bool turn = false; first.hasMore(); turn = !turn)
        codes.push_back((turn ? second : first).next()->code);
    EXPECT_EQ(codes, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(second.hasMore());
}

TEST(Enumeration, AssignmentMovesTheReference) {
    bool leftGone = false;
    bool rightGone = false;
    auto* leftMaster = new WatchedMaster(kSequence, leftGone);
    auto* rightMaster = new WatchedMaster(kSequence, rightGone);
    {
        Enumeration<const Item*> left(leftMaster);
        Enumeration<const Item*> right(rightMaster);
        // The left master loses its one reference and is destroyed, while the right one goes from
        // 1 to 2.
        left = right;
        EXPECT_TRUE(leftGone);
        EXPECT_EQ(rightMaster->addRef(0), 2);

        // Assigning a handle to itself, or from one already on the same master, must leave the
        // count at 2.
        Enumeration<const Item*>& alias = left;
        left = alias;
        left = right;
        EXPECT_EQ(rightMaster->addRef(0), 2);
        // After the assignment both handles advance the same walk, so the second call continues at
        // 2.
        EXPECT_EQ(left.next()->code, 1);
        EXPECT_EQ(right.next()->code, 2);
    }
    EXPECT_TRUE(rightGone);
}

TEST(Enumeration, WalksContainersInTheirOrder) {
    std::map<int32_t, std::unique_ptr<Item>> owned;
    // The keys are inserted out of order and come back sorted. The map keeps ownership: the walk
    // yields plain pointers from the unique_ptr values.
    for (int code : {11, 2, 39}) owned[code] = std::make_unique<Item>(Item{code});
    std::map<uint32_t, const Item*> borrowed = {{3, &kItems[2]}, {1, &kItems[0]}};

    EXPECT_EQ(Codes(EnumerateMapped<const Item*>(owned)), (std::vector<int>{2, 11, 39}));
    EXPECT_EQ(Codes(EnumerateMapped<const Item*>(borrowed)), (std::vector<int>{1, 3}));
    EXPECT_EQ(Codes(EnumerateSequence<const Item*>(kSequence)), (std::vector<int>{1, 2, 3}));
}

TEST(Enumeration, EmptyAndExhaustedWalks) {
    const std::map<int, const Item*> noItems;
    Enumeration<const Item*> empty = EnumerateMapped<const Item*>(noItems);
    EXPECT_FALSE(empty.hasMore());
    // Calling next past the end is allowed: it returns null and leaves the walk exhausted.
    EXPECT_EQ(empty.next(), nullptr);

    const Sequence one = {&kItems[0]};
    Enumeration<const Item*> walk = EnumerateSequence<const Item*>(one);
    EXPECT_EQ(walk.next(), &kItems[0]);
    EXPECT_FALSE(walk.hasMore());
    EXPECT_EQ(walk.next(), nullptr);
    EXPECT_FALSE(walk.hasMore());
}

}  // namespace
