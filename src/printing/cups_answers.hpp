#pragma once
#include <optional>
#include <string>
#include <string_view>

// What the seller reads when a CUPS tool refuses. The tools run in the C locale, so their
// answers are read here in English; the known ones are told in German with what to do,
// and the tool's own text goes to the log only.
namespace parvello::printing::cups_answers {

enum class Answer {
  not_accepting,        // the queue refuses new jobs ("cupsreject")
  unknown_destination,  // no such printer (or class)
  no_default,           // no printer named and no default destination
  paused,               // the printer is paused or stopped
  permission,           // this user may not print there
  no_scheduler,         // CUPS does not run or cannot be reached
  other,                // not known here: a general text, the tool's own only in the log
};

// Which known answer a tool's error text is (matched without regard to letter case).
Answer classify(std::string_view tool_text);

// The German text for an answer, to follow "<Vorgang> fehlgeschlagen: ": what happened and
// what to do, never the tool's own words (Answer::other gets a general one). `printer` is
// the destination named, none for the system's default.
std::string seller_text(Answer answer, const std::optional<std::string>& printer);

// The destination a tool's text names ("Destination "Etiketten" is not accepting jobs."),
// or none.
std::optional<std::string> destination_named(std::string_view tool_text);

}  // namespace parvello::printing::cups_answers
