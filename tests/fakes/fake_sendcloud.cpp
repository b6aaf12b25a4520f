/*
 * Answers shipping API requests on a loopback port from its own thread, so a client under test
 * talks real HTTP. A request is recorded and logged first, then next() picks its answer while
 * holding mutex_, and the answer is sent after the lock is gone. That choice runs from request
 * checks through scripted queues to the defaults in fallback(). Announcements store shipments in
 * shipments_ and references_, which later announcements and cancellations read, so the order of
 * calls shapes the replies. The private methods that next() calls rely on its lock and must not
 * take it themselves.
 */
#include "fakes/fake_sendcloud.hpp"

#include <httplib.h>

#include <algorithm>

#include "net/http_client.hpp"

namespace parvello::testing_support {
namespace {

using nlohmann::json;

// With a charset, as Sendcloud sends it; the loopback server also compresses only the
// bare "application/json" (with a slow brotli setting that would swamp the figures).
ScriptedAnswer json_answer(int status, const json& body) {
  return {status, body.dump(), "application/json; charset=utf-8"};
}

// Sendcloud's error document: one JSON:API error per fault.
json error_entry(const std::string& status, const std::string& code, const std::string& detail,
                 const std::string& pointer = "") {
  json e = {{"status", status}, {"code", code}, {"detail", detail}};
  // Without a pointer the entry has no "source" at all, so only faults tied to a field carry one.
  if (!pointer.empty()) e["source"] = {{"pointer", pointer}};
  return e;
}

// Looks up a key without ever throwing: a value that is not an object, or lacks the key, gives a
// shared null. That lets lookups nest, as in member(member(parcel, "status"), "code"). A found
// value is a reference into j, so j must outlive it.
const json& member(const json& j, const char* key) {
  static const json none;
  if (!j.is_object()) return none;
  auto it = j.find(key);
  return it == j.end() ? none : *it;
}

// Numbers do not count as filled: a weight value of "1.5" passes, 1.5 as a JSON number does not.
bool filled_text(const json& v) { return v.is_string() && !v.get_ref<const std::string&>().empty(); }

// Brings text and integer ids to one text form, so 380999 becomes "380999". Any other type gives
// "", which keep() takes as no id to index.
std::string id_of(const json& data) {
  const json& id = member(data, "id");
  if (id.is_string()) return id.get<std::string>();
  if (id.is_number_integer()) return std::to_string(id.get<std::int64_t>());
  return "";
}

// The faults of a pickup request against its carrier's request shape (Sendcloud v3
// pickups: one shape per carrier on top of the base request).
std::vector<json> pickup_faults(const json& body) {
  static const std::vector<std::string> carriers = {"brt",
                                                    "correos",
                                                    "correos_express",
                                                    "dhl",
                                                    "dhl_de",
                                                    "dhl_express",
                                                    "dhl_parcel_gb",
                                                    "dhl_parcel_iberia",
                                                    "dpd",
                                                    "dpd_at",
                                                    "fedex",
                                                    "gls_it",
                                                    "hermes_de",
                                                    "poste_it_delivery",
                                                    "ups"};
  std::vector<json> faults;
  // Also used for values that are present but empty, of the wrong type or out of range. The
  // pointer is relative to the request body: "/items/0/quantity" is reported as
  // "/data/items/0/quantity".
  auto missing = [&](const std::string& pointer) {
    faults.push_back(error_entry("400", "validation_error", "Field required", "/data" + pointer));
  };
  const json& carrier = member(body, "carrier_code");
  const std::string code = carrier.is_string() ? carrier.get<std::string>() : "";
  // The carrier decides which fields are required, so an unknown one ends the check with this
  // single fault. A body that did not parse, or a code that is not text, arrives here as "" and
  // ends the same way.
  if (std::find(carriers.begin(), carriers.end(), code) == carriers.end()) {
    faults.push_back(error_entry("400", "validation_error",
                                 "Input tag '" + code +
                                     "' found using 'carrier_code' does not match any of the "
                                     "expected tags",
                                 "/data/carrier_code"));
    return faults;
  }
  auto is = [&](std::initializer_list<const char*> list) {
    for (const char* c : list)
      if (code == c) return true;
    return false;
  };
  const json& address = member(body, "address");
  // An address that is no object is reported once; the field loop below is then skipped instead of
  // adding a fault for each field.
  if (!address.is_object()) missing("/address");
  std::vector<const char*> address_fields = {"name", "address_line_1", "postal_code", "city", "country_code"};
  if (is({"dhl_express", "correos_express", "fedex"})) address_fields.push_back("phone_number");
  if (is({"brt", "gls_it", "poste_it_delivery"})) address_fields.push_back("state_province_code");
  if (address.is_object())
    for (const char* f : address_fields)
      if (!filled_text(member(address, f))) missing(std::string("/address/") + f);

  const json& slots = member(body, "time_slots");
  // Two slots pass for brt and gls_it, one for the rest. Too many slots give the same fault as
  // none, reported on the list and not on a slot.
  const std::size_t max_slots = is({"brt", "gls_it"}) ? 2 : 1;
  if (!slots.is_array() || slots.empty() || slots.size() > max_slots)
    missing("/time_slots");
  else
    for (std::size_t i = 0; i < slots.size(); ++i)
      if (!filled_text(member(slots[i], "end_at"))) missing("/time_slots/" + std::to_string(i) + "/end_at");

  const json& items = member(body, "items");
  if (!items.is_array() || items.empty()) {
    missing("/items");
  } else {
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string at = "/items/" + std::to_string(i);
      const json& item = items[i];
      const json& quantity = member(item, "quantity");
      // The type test must come first, because get() throws on text or null. A quantity of 0 is a
      // fault like an absent one.
      if (!quantity.is_number_integer() || quantity.get<std::int64_t>() < 1) missing(at + "/quantity");
      if (!filled_text(member(item, "container_type"))) missing(at + "/container_type");
      const json& weight = member(item, "total_weight");
      // An absent weight makes both lookups null, so value and unit together give one fault on
      // "/total_weight".
      if (!filled_text(member(weight, "value")) || !filled_text(member(weight, "unit"))) missing(at + "/total_weight");
      if (code == "ups") {
        if (!filled_text(member(item, "destination_country_code"))) missing(at + "/destination_country_code");
        if (!filled_text(member(item, "shipping_option"))) missing(at + "/shipping_option");
      }
      if (code == "correos" && !filled_text(member(item, "volumetric_weight_kind")))
        missing(at + "/volumetric_weight_kind");
    }
  }
  if (code == "correos" && !filled_text(member(body, "reference"))) missing("/reference");
  if (code == "dhl_parcel_gb") {
    if (!filled_text(member(body, "customer_account_number"))) missing("/customer_account_number");
    if (!filled_text(member(body, "trading_location_id"))) missing("/trading_location_id");
  }
  if (code == "fedex") {
    const json& origin = member(body, "origin_detail");
    // An origin_detail that is absent gives a null here, so all three of its fields are reported
    // one by one.
    for (const char* f : {"package_location", "building_part", "company_close_time"})
      if (!filled_text(member(origin, f))) missing(std::string("/origin_detail/") + f);
  }
  return faults;
}

}  // namespace

// The status is 201 although the parcel failed. When scripted for an announcement, announce()
// therefore keeps the shipment, and a second try under the same reference gets a 409.
ScriptedAnswer refused_announcement(const std::string& message) {
  const json data = {{"id", "failed-shipment"},
                     {"carrier", {{"code", "dhl"}, {"name", "DHL"}}},
                     {"parcels",
                      {{{"id", 380999},
                        {"status", {{"code", "ANNOUNCEMENT_FAILED"}, {"message", message}}},
                        {"tracking_number", ""}}}},
                     {"errors", {error_entry("500", "parcel_announcement_error", message)}}};
  return json_answer(201, {{"data", data}});
}

json sendcloud_option(const std::string& code, const std::string& carrier, const json& price,
                      const std::string& max_kg) {
  json o = {{"code", code},
            {"name", carrier + " Paket"},
            {"carrier", {{"code", carrier}, {"name", carrier == "dhl" ? "DHL" : carrier}}},
            {"product", {{"code", carrier + ":standard"}, {"name", "Standard"}}},
            {"functionalities", {{"signature", false}, {"tracked", true}}},
            {"weight", {{"min", {{"value", "0.001"}, {"unit", "kg"}}}, {"max", {{"value", max_kg}, {"unit", "kg"}}}}},
            {"quotes", json::array()}};
  // A null price leaves "quotes" an empty list, which is an option offered without a price.
  // Otherwise the price goes in with the JSON type it was given, text in the default options.
  if (!price.is_null())
    o["quotes"].push_back({{"weight", {{"min", {{"value", "0.001"}, {"unit", "kg"}}}}},
                           {"price", {{"total", {{"value", price}, {"currency", "EUR"}}}}}});
  return o;
}

std::string a6_pdf(std::size_t min_bytes) {
  // One A6 page (105 × 148 mm) with a line of text; cross-reference offsets computed.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 297.64 419.53] /Contents 4 0 R /Resources << /Font << /F1 5 0 "
      "R >> >> >>",
      "",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string content = "BT /F1 18 Tf 20 380 Td (DHL Paket JJD0001) Tj ET\n";
  // The padding is a PDF comment inside the content stream, so the page looks the same at any
  // size. With 100 bytes asked for, the 49 bytes of text gain a percent sign, 51 x and a newline,
  // which makes 102.
  if (content.size() < min_bytes) content += "%" + std::string(min_bytes - content.size(), 'x') + "\n";
  // Filled in only now because /Length must count the padded content. Index 3 is object 4, the one
  // the page names as its /Contents.
  objects[3] = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream";
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it points at the "1 0 obj" line itself. The first
    // offset is 9, the length of the header line.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // The table has one entry more than there are objects, for the free entry 0 written here: 6 for
  // the 5 objects.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto o : offsets) {
    std::string n = std::to_string(o);
    // Each entry must be exactly 20 bytes, as readers find entries by multiplying. Offset 9
    // becomes "0000000009 00000 n " and a newline, the blank before it included.
    pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string zpl_label() {
  // 4 × 6 inch at 203 dpi: 812 × 1218 dots; a small logo as a graphic field.
  std::string logo;
  // 16 rows of four hex digits are 2 bytes a row and 32 bytes in all, the figures in the ^GFA
  // command below. Changing the logo means changing them too.
  for (int row = 0; row < 16; ++row) logo += row % 2 == 0 ? "FFFF" : "F00F";
  return "^XA^CI28^PW812^LL1218^LH0,0\n^FO40,40^GFA,32,32,2," + logo +
         "^FS\n^FO40,120^A0N,40,40^FDDHL Paket^FS\n^FO40,200^BY3^BCN,120,Y,N,N^FDJJD0001^FS\n^XZ\n";
}

FakeSendcloud::FakeSendcloud()
    : server_(std::make_unique<httplib::Server>()),
      options_(
          json::array({sendcloud_option("dhl:paket", "dhl", "4.99"), sendcloud_option("dpd:classic", "dpd", "4.49"),
                       sendcloud_option("sendcloud:letter", "sendcloud", "0.00", "2")})),
      pdf_label_(a6_pdf()),
      zpl_label_(zpl_label()) {
  // Builds the one handler that all six routes share. It copies r, since the server calls the
  // handler long after this lambda has returned.
  auto route = [this](Route r) {
    return [this, r](const httplib::Request& req, httplib::Response& res) {
      LoggedRequest logged = record(req);
      log_.add(logged);
      if (r == Route::CreatePickup) {
        // The hook is copied under the lock and called without it, so it may call script() or
        // other locking methods of this fake. What it scripts can still answer this very booking,
        // because next() runs afterwards. It also runs for bookings that are then refused.
        std::function<void(const LoggedRequest&)> hook;
        {
          std::lock_guard lock(mutex_);
          hook = pickup_hook_;
        }
        if (hook) hook(logged);
      }
      ScriptedAnswer a = next(r, logged);
      answer(res, a);  // outside the lock: a delayed answer holds up no other request
    };
  };
  auto& s = *server_;
  // Small answers go out at once instead of waiting on the client's delayed ACK.
  s.set_tcp_nodelay(true);
  compress_like_real_services(s);
  s.Post("/api/v3/shipping-options", route(Route::ShippingOptions));
  s.Post("/api/v3/shipments/announce", route(Route::Announce));
  // The ids matched here are not passed on; next() and fallback() cut them out of the logged path.
  s.Get(R"(/api/v3/parcels/(.+)/documents/label)", route(Route::Label));
  s.Post(R"(/api/v3/shipments/(.+)/cancel)", route(Route::Cancel));
  s.Post("/api/v3/pickups", route(Route::CreatePickup));
  s.Get(R"(/api/v3/pickups/(.+))", route(Route::PickupStatus));
  // Binding comes before the thread starts, so port_ is set once and base() is valid as soon as
  // the constructor returns. The wait below keeps a client, or an early stop(), from meeting a
  // server that is not running yet.
  port_ = s.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stop() makes the listening call return, and the join waits for that. The handlers use mutex_,
// log_ and the queues, so the thread must be finished before the members go.
FakeSendcloud::~FakeSendcloud() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeSendcloud::base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v3"; }

void FakeSendcloud::expect_keys(std::string public_key, std::string secret_key) {
  std::lock_guard lock(mutex_);
  public_key_ = std::move(public_key);
  secret_key_ = std::move(secret_key);
}

void FakeSendcloud::script(Route route, ScriptedAnswer a) {
  std::lock_guard lock(mutex_);
  scripts_[route].push_back(std::move(a));
}

// Reached only by a booking that passes pickup_faults(); a refused one leaves this queue as it
// was.
void FakeSendcloud::script_pickup(const std::string& carrier_code, ScriptedAnswer a) {
  std::lock_guard lock(mutex_);
  pickup_scripts_[carrier_code].push_back(std::move(a));
}

// Replaces the earlier hook and stays in force for every later booking; an empty function turns it
// off.
void FakeSendcloud::on_create_pickup(std::function<void(const LoggedRequest&)> hook) {
  std::lock_guard lock(mutex_);
  pickup_hook_ = std::move(hook);
}

void FakeSendcloud::set_options(json data) {
  std::lock_guard lock(mutex_);
  options_ = std::move(data);
}

void FakeSendcloud::set_pdf_label(std::string bytes) {
  std::lock_guard lock(mutex_);
  pdf_label_ = std::move(bytes);
}

void FakeSendcloud::set_zpl_label(std::string bytes) {
  std::lock_guard lock(mutex_);
  zpl_label_ = std::move(bytes);
}

// Holds mutex_ from start to end, so two requests cannot take the same scripted answer. The order
// of the checks is the contract: request faults come before scripts, and scripts before the key
// check, so a scripted answer goes out whatever keys were sent.
ScriptedAnswer FakeSendcloud::next(Route route, const LoggedRequest& req) {
  std::lock_guard lock(mutex_);
  if (route == Route::Announce) return announce(req);
  // Decided before the queue is touched, so a refused request leaves a scripted label for the next
  // one. A PDF request with no dpi parameter passes.
  if (route == Route::Label && req.header("accept") == "application/pdf" && req.params.count("dpi") != 0 &&
      req.param("dpi") != "72")
    return json_answer(
        400, {{"errors",
               {error_entry("400", "invalid",
                            "The DPI " + req.param("dpi") + " is not valid for application/pdf. Valid DPI: 72")}}});
  if (route == Route::CreatePickup) {
    // Parsing without exceptions turns a malformed body into a value that is no object, which
    // pickup_faults() then refuses with a 400.
    const json body = json::parse(req.body, nullptr, false);
    if (auto faults = pickup_faults(body); !faults.empty()) return json_answer(400, {{"errors", faults}});
    const std::string carrier = body.is_object() ? body.value("carrier_code", "") : "";
    // The carrier's own queue comes first; when it is empty, control falls through to the route's
    // queue and then to the default.
    if (auto it = pickup_scripts_.find(carrier); it != pickup_scripts_.end() && !it->second.empty()) {
      ScriptedAnswer a = std::move(it->second.front());
      it->second.pop_front();
      return a;
    }
  }
  auto& queue = scripts_[route];
  std::optional<ScriptedAnswer> scripted;
  if (!queue.empty()) {
    scripted = std::move(queue.front());
    queue.pop_front();
  }
  // Cancellations go through cancel() even when scripted, because a scripted success must also
  // change the kept shipment.
  if (route == Route::Cancel) {
    const std::string prefix = "/api/v3/shipments/", suffix = "/cancel";
    // With wrong keys fallback() returns its 401 before it looks at the route. A scripted
    // cancellation skips this check.
    if (!scripted && !authorized(req)) return fallback(route, req);
    // Cuts the id out from between the fixed parts: "/api/v3/shipments/abc/cancel" has 28
    // characters, less 18 and 7 leaves the 3 of "abc".
    return cancel(req.path.substr(prefix.size(), req.path.size() - prefix.size() - suffix.size()), std::move(scripted));
  }
  if (scripted) return std::move(*scripted);
  return fallback(route, req);
}

bool FakeSendcloud::authorized(const LoggedRequest& req) const {
  return req.header("authorization") == "Basic " + net::base64(public_key_ + ":" + secret_key_);
}

// Stores a shipment under its reference and indexes its id for cancel(). With an empty reference
// nothing is stored, so a later cancellation finds no such shipment. data must be an object; one
// without a usable id is kept but cannot be cancelled by id.
void FakeSendcloud::keep(const std::string& reference, json data) {
  if (reference.empty()) return;
  if (!data.contains("external_reference_id")) data["external_reference_id"] = reference;
  if (const std::string id = id_of(data); !id.empty()) references_[id] = reference;
  shipments_[reference] = std::move(data);
}

// Builds the shipment without storing it; the callers pass it to keep(). The counter makes ids
// unique per fake: the first shipment gets parcel 380001 and tracking number JJD00990001.
json FakeSendcloud::new_shipment(const json& body) {
  ++announced_;
  const std::string ref = body.is_object() ? body.value("order_number", "") : "";
  return {{"id", "c1f0c5d2-0000-4000-8000-" + std::to_string(100000000000 + announced_)},
          {"order_number", ref},
          {"external_reference_id", body.is_object() ? body.value("external_reference_id", json(nullptr)) : json()},
          {"ship_with", member(body, "ship_with")},
          {"carrier", {{"code", "dhl"}}},
          {"total_order_price", {{"value", "4.99"}, {"currency", "EUR"}}},
          {"parcels",
           {{{"id", 380000 + announced_},
             {"status", {{"code", "READY_TO_SEND"}, {"message", "Ready to send"}}},
             {"tracking_number", "JJD00" + std::to_string(990000 + announced_)},
             {"tracking_url", "https://tracking.example.org/JJD"}}}},
          {"errors", json::array()}};
}

ScriptedAnswer FakeSendcloud::announce(const LoggedRequest& req) {
  const json body = json::parse(req.body, nullptr, false);
  const json& ref_value = member(body, "external_reference_id");
  const std::string reference = ref_value.is_string() ? ref_value.get<std::string>() : "";
  // A taken reference is checked before scripts and keys, so a repeat gets the 409 and uses up no
  // scripted answer. Announcements without a reference never collide.
  if (auto it = shipments_.find(reference); !reference.empty() && it != shipments_.end())
    return json_answer(409, {{"data", it->second}});
  if (!scripts_[Route::Announce].empty()) {
    ScriptedAnswer a = std::move(scripts_[Route::Announce].front());
    scripts_[Route::Announce].pop_front();
    // A scripted shipment, announced or refused, takes its reference as the real one would.
    const json reply = json::parse(a.body, nullptr, false);
    // A scripted error, or a success without a "data" object, leaves the reference free for
    // another try.
    if (a.status >= 200 && a.status <= 299 && member(reply, "data").is_object()) {
      json data = reply["data"];
      // Added before keep() so the stored shipment shows what the client chose; the scripted
      // answer itself goes out unchanged.
      if (!data.contains("ship_with") && member(body, "ship_with").is_object()) data["ship_with"] = body["ship_with"];
      keep(reference, std::move(data));
    }
    return a;
  }
  if (!authorized(req)) return fallback(Route::Announce, req);
  json data = new_shipment(body);
  // Stored before the reply is chosen, so the shipment exists even if the answer below says
  // otherwise, and a retry under its reference gets the 409.
  keep(reference, data);
  if (!announced_scripts_.empty()) {
    ScriptedAnswer a = std::move(announced_scripts_.front());
    announced_scripts_.pop_front();
    return a;
  }
  return json_answer(201, {{"data", data}});
}

// Marks the kept shipment and picks the reply. It needs mutex_ held, since kept points into
// shipments_.
ScriptedAnswer FakeSendcloud::cancel(const std::string& id, std::optional<ScriptedAnswer> scripted) {
  auto ref = references_.find(id);
  json* kept = ref == references_.end() ? nullptr : &shipments_[ref->second];
  auto cancelled = [&] {
    for (auto& parcel : (*kept)["parcels"]) parcel["status"] = {{"code", "CANCELLED"}, {"message", "Cancelled"}};
  };
  if (scripted) {
    // A scripted success marks the parcels like the default would; a scripted failure leaves them
    // alone. An id that is not known still gets the scripted answer.
    if (kept != nullptr && scripted->status >= 200 && scripted->status <= 299) cancelled();
    return std::move(*scripted);
  }
  if (kept == nullptr) return json_answer(404, {{"errors", {error_entry("404", "not_found", "Not found")}}});
  const json& parcels = (*kept)["parcels"];
  // Must run before the parcels are marked, or the first cancellation would already get this 409.
  // Looking at the first parcel is enough, as cancelled() marks them all together.
  if (parcels.is_array() && !parcels.empty() && member(member(parcels[0], "status"), "code") == "CANCELLED")
    return json_answer(409, {{"errors", {error_entry("409", "invalid", "This shipment is already being cancelled.")}}});
  cancelled();
  return json_answer(200, {{"data", {{"status", "cancelled"}, {"message", "Shipment has been cancelled"}}}});
}

void FakeSendcloud::script_announced(ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  announced_scripts_.push_back(std::move(answer));
}

// Goes around scripts, the key check and the request log. It shares the counter with real
// announcements, so ids do not clash.
json FakeSendcloud::announce_directly(const std::string& reference) {
  std::lock_guard lock(mutex_);
  json data = new_shipment({{"order_number", reference}, {"external_reference_id", reference}});
  keep(reference, data);
  return data;
}

std::map<std::string, json> FakeSendcloud::shipments() const {
  std::lock_guard lock(mutex_);
  return shipments_;
}

// The key check stands before the switch, so every default answer needs the right keys.
ScriptedAnswer FakeSendcloud::fallback(Route route, const LoggedRequest& req) {
  if (!authorized(req))
    return json_answer(
        401, {{"errors",
               {{{"status", "401"}, {"code", "authentication_failed"}, {"detail", "Invalid username/password."}}}}});
  // Only the pickup status answer uses this: "/api/v3/pickups/4711" gives "4711". A path with no
  // known prefix gives "".
  const std::string id = [&] {
    // The id between the fixed parts of the decoded path.
    const std::string& p = req.path;
    for (const char* prefix : {"/api/v3/parcels/", "/api/v3/shipments/", "/api/v3/pickups/"}) {
      const std::string pre = prefix;
      if (p.rfind(pre, 0) != 0) continue;
      std::string rest = p.substr(pre.size());
      for (const char* suffix : {"/documents/label", "/cancel"}) {
        const std::string suf = suffix;
        if (rest.size() >= suf.size() && rest.compare(rest.size() - suf.size(), suf.size(), suf) == 0)
          return rest.substr(0, rest.size() - suf.size());
      }
      return rest;
    }
    return std::string();
  }();
  switch (route) {
    case Route::ShippingOptions:
      return json_answer(200, {{"data", options_}});
    case Route::Announce:  // answered by announce()
    case Route::Cancel:    // answered by cancel()
      break;
    case Route::Label: {
      const std::string accept = req.header("accept");
      if (accept == "application/zpl") return {200, zpl_label_, "application/zpl"};
      if (accept == "application/pdf") return {200, pdf_label_, "application/pdf"};
      return json_answer(406, {{"errors", {{{"detail", "Unsupported Accept header"}}}}});
    }
    case Route::CreatePickup:
      // Counts only bookings answered by default, so the first one gets id 4711 whatever was
      // scripted or refused before.
      ++pickups_;
      return json_answer(201, {{"data", {{"id", 4710 + pickups_}, {"status", "announcing"}, {"tracking_number", ""}}}});
    case Route::PickupStatus:
      // Echoes the id from the path as text without checking that it was booked, so any id reads
      // as created.
      return json_answer(200, {{"data", {{"id", id}, {"status", "created"}, {"tracking_number", "PU-" + id}}}});
  }
  return json_answer(500, {{"message", "unbekannte Route"}});
}

}  // namespace parvello::testing_support
