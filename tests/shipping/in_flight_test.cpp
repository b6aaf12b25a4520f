/*
 * Exercises a registry of running operations in which a string key has at most one holder at a
 * time. A try on a held key comes back empty, and the key is free again once the guard that holds
 * it ends. The tests follow that cycle on one thread, race eight threads for one key, and compare
 * the texts listed for the held keys.
 */
#include "shipping/in_flight.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using parvello::shipping::InFlight;
using parvello::shipping::shipment_key;

TEST(InFlight, OneHolderPerKeyUntilItsGuardEnds) {
  InFlight marks;
  {
    auto first = marks.try_acquire(shipment_key(7));
    ASSERT_TRUE(first);
    EXPECT_FALSE(marks.try_acquire(shipment_key(7)));
    EXPECT_TRUE(marks.busy("shipment:7"));
    // Other keys are independent.
    EXPECT_TRUE(marks.try_acquire(shipment_key(8)));
    EXPECT_TRUE(marks.try_acquire(std::string(parvello::shipping::kPickupsKey)));
    // A moved guard keeps the mark; the moved-from one releases nothing.
    auto moved = std::move(*first);
    // Destroys the moved-from guard while the new one lives; if it still released the key, the
    // next check would find it free.
    first.reset();
    EXPECT_TRUE(marks.busy("shipment:7"));
  }
  EXPECT_FALSE(marks.busy("shipment:7"));
  EXPECT_TRUE(marks.try_acquire(shipment_key(7)));
}

TEST(InFlight, ConcurrentTriesOnOneKeyLetExactlyOneIn) {
  InFlight marks;
  std::atomic<int> winners{0}, tried{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      auto mark = marks.try_acquire(shipment_key(1));
      if (mark) ++winners;
      // Counted only after the try, so the winner cannot let go early and hand the key to a
      // latecomer as a second winner.
      ++tried;
      // The winner holds its mark until every other thread has tried.
      while (mark && tried < 8) std::this_thread::yield();
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
}

TEST(InFlight, WhatRunsIsNamedForTheSellerInTheOrderOfTheKeys) {
  InFlight marks;
  EXPECT_TRUE(marks.running().empty());
  auto bought = marks.try_acquire(shipment_key(7), "Labelkauf für Sendung 7");
  auto other = marks.try_acquire(shipment_key(9));
  auto printing = marks.try_acquire(parvello::shipping::print_key(12));
  auto pickups = marks.try_acquire(std::string(parvello::shipping::kPickupsKey));
  // Pickups was taken last yet comes first. Shipment 9 was acquired without a text and gets a
  // generic one built from its key.
  EXPECT_EQ(marks.running(), (std::vector<std::string>{"Abholbuchung bei Sendcloud", "Druckauftrag 12",
                                                       "Labelkauf für Sendung 7", "Vorgang für Sendung 9"}));
  printing.reset();
  bought.reset();
  EXPECT_EQ(marks.running(), (std::vector<std::string>{"Abholbuchung bei Sendcloud", "Vorgang für Sendung 9"}));
}
