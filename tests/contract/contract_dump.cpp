// Writes what the page's command client must agree with: every row of the command table
// (name, argument keys with type and optionality, sync or async) and the keys that each
// answer record the page reads writes, in order. The web tests compare it with the
// client's descriptors and records.
#include <fstream>
#include <iostream>

#include "commands/analytics/analytics.hpp"
#include "commands/diagnostics/diagnostics.hpp"
#include "commands/dispatcher.hpp"
#include "commands/documents/documents.hpp"
#include "commands/ebay/ebay.hpp"
#include "commands/export/export.hpp"
#include "commands/orders/orders.hpp"
#include "commands/packing/packing.hpp"
#include "commands/packing_mode/packing_mode.hpp"
#include "commands/printing/printing.hpp"
#include "commands/push/push.hpp"
#include "commands/scan/scan.hpp"
#include "commands/setup/setup.hpp"
#include "commands/shipping/shipping.hpp"
#include "commands/shipping/package_sizes.hpp"
#include "commands/shipping/pickups.hpp"
#include "commands/shipping/shipments.hpp"
#include "commands/status/status.hpp"
#include "commands/testdata/testdata.hpp"
#include "config/endpoints.hpp"
#include "printing/print_settings.hpp"
#include "printing/queue.hpp"
#include "sync/ingest.hpp"

namespace {

using namespace parvello;
using commands::ArgType;

// These names go into the output and are compared with the client's descriptors, so renaming one
// changes the contract. The switch has no default, which lets compilers warn when a new ArgType
// has no case here.
const char* type_name(ArgType t) {
  switch (t) {
    case ArgType::Text:
      return "Text";
    case ArgType::OptText:
      return "OptText";
    case ArgType::Integer:
      return "Integer";
    case ArgType::OptInteger:
      return "OptInteger";
    case ArgType::OptCount:
      return "OptCount";
    case ArgType::Boolean:
      return "Boolean";
    case ArgType::OptBoolean:
      return "OptBoolean";
    case ArgType::OptNumber:
      return "OptNumber";
    case ArgType::OptTextList:
      return "OptTextList";
    case ArgType::Record:
      return "Record";
  }
  // Reached only by a value that none of the cases covers.
  return "?";
}

// Must be kept in step with ArgType by hand. A new optional type that is not added here falls into
// the default and is written as required, with no warning from the compiler.
bool optional(ArgType t) {
  switch (t) {
    case ArgType::OptText:
    case ArgType::OptInteger:
    case ArgType::OptCount:
    case ArgType::OptBoolean:
    case ArgType::OptNumber:
    case ArgType::OptTextList:
      return true;
    default:
      return false;
  }
}

// Takes the keys from a default-constructed record that is converted to Json, so the list follows
// the real conversion instead of a second description. The record must be default-constructible,
// and its conversion has to write every key even for default values: a key written only when a
// value is set would be absent from the list.
template <class Record>
void keys_of(Json& records, const char* name) {
  Json written = Record{};
  // Starting as an array makes a record without keys appear as [] and not as null.
  Json keys = Json::array();
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  // The name is passed by hand and is not tied to the type. Using one twice would silently replace
  // the earlier list.
  records[name] = std::move(keys);
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument is expected, the output path. A wrong call ends with 2 and a failed write
  // with 1, so a build step can tell them apart.
  if (argc != 2) {
    std::cerr << "Aufruf: contract_dump AUSGABE.json\n";
    return 2;
  }
  // The commands keep the order of the table, so moving a row there changes the output as well.
  Json commands_out = Json::array();
  for (const auto& row : commands::command_table()) {
    // A command without arguments gets an empty array here, so "args" is present in every row.
    Json args = Json::array();
    for (const auto& a : row.args)
      args.push_back({{"key", std::string(a.key)}, {"type", type_name(a.type)}, {"optional", optional(a.type)}});
    // "runs" has two values: whatever is not Runs::Async is written as "sync".
    commands_out.push_back({{"name", std::string(row.name)},
                            {"args", args},
                            {"runs", row.runs == commands::Runs::Async ? "async" : "sync"}});
  }

  Json records = Json::object();
  namespace c = commands;
  // This list is kept by hand. A record type that gets no line here does not appear in the output,
  // so a new answer record needs its own entry.
  keys_of<c::orders::SessionView>(records, "SessionView");
  keys_of<c::orders::OrderItemView>(records, "OrderItemView");
  keys_of<c::orders::OrderView>(records, "OrderView");
  keys_of<c::orders::CustomerGroupView>(records, "CustomerGroupView");
  keys_of<c::orders::DemoDataResult>(records, "DemoDataResult");
  keys_of<c::analytics::TopCustomer>(records, "TopCustomer");
  keys_of<c::analytics::AnalyticsView>(records, "AnalyticsView");
  keys_of<c::csv_export::ExportResult>(records, "ExportResult");
  keys_of<c::printing::PrintJobView>(records, "PrintJobView");
  // Without the "c::" prefix this is parvello::printing, not commands::printing as in the line
  // above; the same goes for QueueStats below.
  keys_of<printing::PrintSettings>(records, "PrintSettings");
  keys_of<printing::queue::QueueStats>(records, "QueueStats");
  keys_of<c::packing::PackingListResult>(records, "PackingListResult");
  keys_of<c::scan::ScanSession>(records, "ScanSession");
  keys_of<c::packing_mode::ScannedItem>(records, "ScannedItem");
  keys_of<c::packing_mode::Progress>(records, "Progress");
  keys_of<c::packing_mode::ScanResult>(records, "ScanResult");
  keys_of<c::packing_mode::FinishResult>(records, "FinishResult");
  keys_of<c::documents::DocumentSettings>(records, "DocumentSettings");
  keys_of<c::documents::DocumentView>(records, "DocumentView");
  keys_of<c::ebay::EbayStatus>(records, "EbayStatus");
  keys_of<c::ebay::AuthLink>(records, "AuthLink");
  keys_of<sync::ingest::IngestStats>(records, "IngestStats");
  keys_of<c::push::SyncSettings>(records, "SyncSettings");
  keys_of<c::push::LatencyStats>(records, "LatencyStats");
  keys_of<c::push::LatencySample>(records, "LatencySample");
  keys_of<c::push::PushSample>(records, "PushSample");
  keys_of<c::push::RelayStats>(records, "RelayStats");
  keys_of<c::push::LatencyReport>(records, "LatencyReport");
  keys_of<c::shipping::PackageSize>(records, "PackageSize");
  keys_of<c::shipping::PackageSuggestion>(records, "PackageSuggestion");
  keys_of<c::shipping::PickupGroup>(records, "PickupGroup");
  keys_of<c::shipping::PickupPlan>(records, "PickupPlan");
  keys_of<c::shipping::PickupOutcome>(records, "PickupOutcome");
  keys_of<c::shipping::PickupView>(records, "PickupView");
  keys_of<c::shipping::ShipmentView>(records, "ShipmentView");
  keys_of<c::shipping::TrackingReport>(records, "TrackingReport");
  keys_of<c::shipping::BuyLabelResult>(records, "BuyLabelResult");
  keys_of<c::shipping::SendcloudStatus>(records, "SendcloudStatus");
  // Address and ShippingOption also come from outside the commands namespace, unlike the other
  // shipping records above.
  keys_of<parvello::shipping::Address>(records, "Address");
  keys_of<parvello::shipping::ShippingOption>(records, "ShippingOption");
  keys_of<c::setup::SetupStatus>(records, "SetupStatus");
  keys_of<c::status::ChannelStatus>(records, "ChannelStatus");
  keys_of<c::diagnostics::DiagnosticsResult>(records, "DiagnosticsResult");
  keys_of<c::testdata::TestDataResult>(records, "TestDataResult");

  // Opened only after all tables are built, so an exception while collecting them leaves an
  // existing file as it was. Opening truncates the file.
  std::ofstream out(argv[1]);
  // Defaults the page repeats in its own texts.
  const Json defaults = {{"relay_url", std::string(config::kDefaultRelayUrl)}};
  // The nested pairs form one object with the three keys "commands", "records" and "defaults",
  // indented by two spaces.
  out << Json{{"commands", commands_out}, {"records", records}, {"defaults", defaults}}.dump(2) << "\n";
  // A failed open needs no check of its own: it sets the stream's error state, the write above
  // then does nothing, and the failure is reported here.
  if (!out) {
    std::cerr << "contract_dump: " << argv[1] << " konnte nicht geschrieben werden\n";
    return 1;
  }
  return 0;
}
