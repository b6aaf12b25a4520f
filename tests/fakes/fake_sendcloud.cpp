#include "fakes/fake_sendcloud.hpp"

#include <httplib.h>

#include "net/http_client.hpp"

namespace parvello::testing_support {
namespace {

using nlohmann::json;

// With a charset, as Sendcloud sends it; the loopback server also compresses only the
// bare "application/json" (with a slow brotli setting that would swamp the figures).
ScriptedAnswer json_answer(int status, const json& body) {
  return {status, body.dump(), "application/json; charset=utf-8"};
}

}  // namespace

json sendcloud_option(const std::string& code, const std::string& carrier, const json& price,
                      const std::string& max_kg) {
  json o = {{"code", code},
            {"name", carrier + " Paket"},
            {"carrier", {{"code", carrier}, {"name", carrier == "dhl" ? "DHL" : carrier}}},
            {"product", {{"code", carrier + ":standard"}, {"name", "Standard"}}},
            {"functionalities", {{"signature", false}, {"tracked", true}}},
            {"weight", {{"min", {{"value", "0.001"}, {"unit", "kg"}}}, {"max", {{"value", max_kg}, {"unit", "kg"}}}}},
            {"quotes", json::array()}};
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
  if (content.size() < min_bytes) content += "%" + std::string(min_bytes - content.size(), 'x') + "\n";
  objects[3] = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream";
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto o : offsets) {
    std::string n = std::to_string(o);
    pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string zpl_label() {
  // 4 × 6 inch at 203 dpi: 812 × 1218 dots; a small logo as a graphic field.
  std::string logo;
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
  auto route = [this](Route r) {
    return [this, r](const httplib::Request& req, httplib::Response& res) {
      LoggedRequest logged = record(req);
      log_.add(logged);
      if (r == Route::CreatePickup) {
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
  s.Post("/api/v3/shipping-options", route(Route::ShippingOptions));
  s.Post("/api/v3/shipments/announce", route(Route::Announce));
  s.Get(R"(/api/v3/parcels/(.+)/documents/label)", route(Route::Label));
  s.Post(R"(/api/v3/shipments/(.+)/cancel)", route(Route::Cancel));
  s.Post("/api/v3/pickups", route(Route::CreatePickup));
  s.Get(R"(/api/v3/pickups/(.+))", route(Route::PickupStatus));
  port_ = s.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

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

void FakeSendcloud::script_pickup(const std::string& carrier_code, ScriptedAnswer a) {
  std::lock_guard lock(mutex_);
  pickup_scripts_[carrier_code].push_back(std::move(a));
}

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

ScriptedAnswer FakeSendcloud::next(Route route, const LoggedRequest& req) {
  std::lock_guard lock(mutex_);
  if (route == Route::CreatePickup) {
    const json body = json::parse(req.body, nullptr, false);
    const std::string carrier = body.is_object() ? body.value("carrier_code", "") : "";
    if (auto it = pickup_scripts_.find(carrier); it != pickup_scripts_.end() && !it->second.empty()) {
      ScriptedAnswer a = std::move(it->second.front());
      it->second.pop_front();
      return a;
    }
  }
  auto& queue = scripts_[route];
  if (!queue.empty()) {
    ScriptedAnswer a = std::move(queue.front());
    queue.pop_front();
    return a;
  }
  return fallback(route, req);
}

ScriptedAnswer FakeSendcloud::fallback(Route route, const LoggedRequest& req) {
  if (req.header("authorization") != "Basic " + net::base64(public_key_ + ":" + secret_key_))
    return json_answer(
        401, {{"errors",
               {{{"status", "401"}, {"code", "authentication_failed"}, {"detail", "Invalid username/password."}}}}});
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
    case Route::Announce: {
      ++announced_;
      const json body = json::parse(req.body, nullptr, false);
      const std::string ref = body.is_object() ? body.value("order_number", "") : "";
      return json_answer(201, {{"data",
                                {{"id", "c1f0c5d2-0000-4000-8000-" + std::to_string(100000000000 + announced_)},
                                 {"order_number", ref},
                                 {"carrier", {{"code", "dhl"}}},
                                 {"total_order_price", {{"value", "4.99"}, {"currency", "EUR"}}},
                                 {"parcels",
                                  {{{"id", 380000 + announced_},
                                    {"status", {{"code", "READY_TO_SEND"}, {"message", "Ready to send"}}},
                                    {"tracking_number", "JJD00" + std::to_string(990000 + announced_)},
                                    {"tracking_url", "https://tracking.example.org/JJD"}}}},
                                 {"errors", json::array()}}}});
    }
    case Route::Label: {
      const std::string accept = req.header("accept");
      if (accept == "application/zpl") return {200, zpl_label_, "application/zpl"};
      if (accept == "application/pdf") return {200, pdf_label_, "application/pdf"};
      return json_answer(406, {{"errors", {{{"detail", "Unsupported Accept header"}}}}});
    }
    case Route::Cancel:
      return json_answer(202, {{"data", {{"status", "CANCELLATION_REQUESTED"}, {"id", id}}}});
    case Route::CreatePickup:
      ++pickups_;
      return json_answer(201, {{"data", {{"id", 4710 + pickups_}, {"status", "announcing"}, {"tracking_number", ""}}}});
    case Route::PickupStatus:
      return json_answer(200, {{"data", {{"id", id}, {"status", "created"}, {"tracking_number", "PU-" + id}}}});
  }
  return json_answer(500, {{"message", "unbekannte Route"}});
}

}  // namespace parvello::testing_support
