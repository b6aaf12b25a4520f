/*
 * Turns the error text of a CUPS command-line tool into an Answer, and that Answer into German
 * advice for the seller, by searching the text for known English phrases. classify() lowers the
 * text once and tries the phrases in a fixed order, so the first hit decides. seller_text() then
 * needs just the Answer and a printer name, which destination_named() can take from the raw text.
 * Nothing is kept between calls, and text that fits no phrase still ends in a general sentence.
 */
#include "printing/cups_answers.hpp"

#include "util/text.hpp"

namespace parvello::printing::cups_answers {
namespace {

bool contains(const std::string& lower_text, std::string_view lower_part) {
  return lower_text.find(lower_part) != std::string::npos;
}

// The parts must be written in lower case: the text was lowered before and the comparison is
// exact, so "Forbidden" in a list would match nothing.
bool any_of(const std::string& lower_text, std::initializer_list<std::string_view> parts) {
  for (auto p : parts)
    if (contains(lower_text, p)) return true;
  return false;
}

// The printer after "auf" (dative): "auf „Zebra“", "auf dem Standarddrucker".
std::string named(const std::optional<std::string>& printer) {
  return printer ? text::cat("„", *printer, "“") : std::string("dem Standarddrucker");
}

}  // namespace

Answer classify(std::string_view tool_text) {
  // The order of the checks matters: 'unable to access "a.pdf" - Permission denied' also holds a
  // phrase of Answer::permission and would be told as a missing printing right if that check came
  // first.
  const std::string t = text::ascii_lower(tool_text);
  // A file the tool could not read is no answer of CUPS; its own text says which.
  if (contains(t, "unable to access")) return Answer::other;
  if (contains(t, "not accepting jobs")) return Answer::not_accepting;
  if (any_of(t, {"scheduler is not running", "unable to connect", "connection refused"})) return Answer::no_scheduler;
  if (any_of(t, {"no default destination", "no default printer"})) return Answer::no_default;
  if (any_of(t, {"printer or class does not exist", "invalid destination name", "unknown destination",
                 "no such destination"}))
    return Answer::unknown_destination;
  if (any_of(t, {"not allowed to print", "forbidden", "unauthorized", "not authorized", "permission denied"}))
    return Answer::permission;
  if (any_of(t, {"is paused", "is stopped", "printer-stopped", "printer stopped", "printer paused"}))
    return Answer::paused;
  return Answer::other;
}

std::string seller_text(Answer answer, const std::optional<std::string>& printer) {
  switch (answer) {
    // The printer is the subject here, so the phrase stands in the nominative; named() gives the
    // dative that follows "auf".
    case Answer::not_accepting:
      return text::cat(printer ? text::cat("Der Drucker „", *printer, "“") : std::string("Der Standarddrucker"),
                       " nimmt keine Druckaufträge an (im System gesperrt). Bitte in den Druckereinstellungen des "
                       "Systems die Warteschlange wieder Aufträge annehmen lassen.");
    case Answer::unknown_destination:
      if (!printer)
        return std::string(
            "Der Standarddrucker ist im System nicht (mehr) eingerichtet. Bitte in den Einstellungen unter „Drucker“ "
            "einen Drucker wählen.");
      return text::cat("Der Drucker „", *printer,
                       "“ ist im System nicht (mehr) eingerichtet. Bitte in den Einstellungen unter „Drucker“ einen "
                       "vorhandenen Drucker wählen oder ihn im System wieder einrichten.");
    case Answer::no_default:
      return std::string(
          "Im System ist kein Standarddrucker festgelegt. Bitte in den Einstellungen unter „Drucker“ einen Drucker "
          "wählen.");
    case Answer::paused:
      return text::cat(printer ? text::cat("Der Drucker „", *printer, "“") : std::string("Der Standarddrucker"),
                       " ist im System angehalten. Bitte ihn in den Druckereinstellungen des Systems fortsetzen.");
    case Answer::permission:
      return text::cat("Dieser Benutzer darf auf ", named(printer),
                       " nicht drucken (CUPS verweigert die Berechtigung). Bitte in den Druckereinstellungen des "
                       "Systems die Berechtigung prüfen.");
    case Answer::no_scheduler:
      return std::string(
          "Der Druckdienst CUPS läuft nicht oder antwortet nicht. Bitte den Druckdienst starten (oder den Computer "
          "neu starten).");
    // Leaves the switch for the general text below, which a value without its own case reaches
    // too.
    case Answer::other:
      break;
  }
  return text::cat("Das Drucksystem hat den Druckbefehl", printer ? text::cat(" für „", *printer, "“") : std::string(),
                   " abgelehnt. Bitte den Drucker in den Druckereinstellungen des Systems prüfen; die genaue Meldung "
                   "steht im Protokoll (Einstellungen → Updates & Support).");
}

std::optional<std::string> destination_named(std::string_view tool_text) {
  // Searched in the tool's own text, not in a lowered copy, so the name keeps its letter case.
  constexpr std::string_view kMarker = "Destination \"";
  const auto at = tool_text.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  const auto from = at + kMarker.size();
  const auto end = tool_text.find('"', from);
  // An unclosed quote or an empty name counts as no name.
  if (end == std::string_view::npos || end == from) return std::nullopt;
  // For 'Destination "Etiketten" is not accepting jobs.' the marker is 13 characters long, so from
  // is 13, end is 22 and the nine letters between them are copied out.
  return std::string(tool_text.substr(from, end - from));
}

}  // namespace parvello::printing::cups_answers
