#pragma once
// A window suite that also reads a button's state, switches views by their keys and fills
// fields as typing would.
#include <chrono>
#include <string>
#include <thread>

#include "e2e/window_suite.hpp"
#include "fakes/cups_scheduler.hpp"

namespace parvello::e2e {

// A complete sender address, a tax mode and a tax number (invoices above 250 € need
// it), as a seller sets them up before shipping.
inline void seed_sender_and_tax_mode(AppWorld& w) {
  w.set_setting("invoice_tax_mode", "kleinunternehmer");
  w.set_setting("invoice_tax_number", "214/5678/0912");
  for (const auto& [key, value] : {std::pair{"sender_name", "Vintage Kiste"},
                                   {"sender_street", "Lindenallee"},
                                   {"sender_house_number", "12"},
                                   {"sender_postal_code", "50667"},
                                   {"sender_city", "Köln"},
                                   {"sender_country", "DE"}})
    w.set_setting(key, value);
}

// The test run's private CUPS scheduler with a raw queue `name` that keeps every job it
// receives; null when CUPS cannot run here (CupsScheduler::skip_reason() says why).
inline testing_support::CupsScheduler* scheduler_with_queue(const char* name) {
  auto* cups = testing_support::CupsScheduler::shared();
  return cups != nullptr && cups->add_queue(name) ? cups : nullptr;
}

template <class Suite>
class PageSuite : public WindowSuite<Suite> {
 protected:
  using WindowSuite<Suite>::app_;

  // Whether the button is there and enabled; null when there is none.
  static std::optional<bool> enabled(const std::string& label, const std::string& scope = "body") {
    auto r = app_->execute(R"(
      const root = document.querySelector(arguments[1]);
      const b = root && [...root.querySelectorAll("button")].find((x) => x.textContent.trim() === arguments[0]);
      return b ? !b.disabled : null;)",
                           nlohmann::json::array({label, scope}));
    if (!r.value.is_boolean()) return std::nullopt;
    return r.value.template get<bool>();
  }
  // Strg + the view's digit, as from the keyboard.
  static void view(const char* digit) {
    app_->key_chord({AppUnderDriver::kControl, digit});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // From now on every tone the page's audio output starts lands in window.__tones as
  // {type, frequency}; a second call empties the list.
  static void record_tones() {
    app_->execute(R"(
      window.__tones = [];
      if (!window.__tonesRecorded) {
        window.__tonesRecorded = true;
        const make = AudioContext.prototype.createOscillator;
        AudioContext.prototype.createOscillator = function () {
          const o = make.call(this);
          const start = o.start.bind(o);
          o.start = (at) => { window.__tones.push({type: o.type, frequency: o.frequency.value}); start(at); };
          return o;
        };
      }
      return null;)");
  }
  // Sets a field as typing would: through the native value setter and an input event, the
  // way date and time fields take a value.
  static bool set_field(const std::string& css, const std::string& value) {
    auto r = app_->execute(R"(
      const field = document.querySelector(arguments[0]);
      if (!field) return false;
      const proto = field instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, "value").set.call(field, arguments[1]);
      field.dispatchEvent(new Event(field instanceof HTMLSelectElement ? "change" : "input", {bubbles: true}));
      return true;)",
                           nlohmann::json::array({css, value}));
    return r.value == true;
  }
};

}  // namespace parvello::e2e
