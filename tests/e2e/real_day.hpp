#pragma once
// A real seller's day for the window tests: 200 buyers in a session, one of them with 40
// items in 12 orders, titles of 80 characters, four-digit prices, long user and company
// names, places abroad, a cancelled order, a second session and a dozen shipments.
#include "e2e/window_suite.hpp"

namespace parvello::e2e {

// The user name of the buyer of 40 items (buyer 1); the others append "_" and their id.
inline constexpr const char* kLongUser = "vintage_schatzkiste_hamburg_altona_2026";
inline constexpr const char* kLongName = "Dr. Maximiliane Oberhuber-Sonnenschein GmbH & Co. KG Handelsgesellschaft";
inline constexpr const char* kTitle = "Levi's 501 Original Jeans W32 L34 dunkelblau Vintage 90er sehr guter Zustand";

// Writes the day into the world's database before the program starts: session 2 holds the
// 40 items of buyer 1 (numbers 1 to 40) and one item each of buyers 2 to 200 (41 to 239).
void seed_real_day(const AppWorld& world);

}  // namespace parvello::e2e
