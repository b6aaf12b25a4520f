#include "platforms/ebay/orders.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>

#include "commands/money.hpp"
#include "logging/log.hpp"
#include "platforms/ebay/ebay_errors.hpp"
#include "platforms/ebay/order_status.hpp"
#include "util/json_safe.hpp"
#include "util/json_split.hpp"
#include "util/text.hpp"

namespace parvello::platforms::ebay::orders {
namespace {

using nlohmann::json;

const json& null_json() {
  static const json n;
  return n;
}

// A path through missing keys or non-objects reads as null.
const json& at(const json& v, std::string_view key) {
  if (!v.is_object()) return null_json();
  auto it = v.find(key);
  return it == v.end() ? null_json() : *it;
}

std::optional<std::string> non_empty(const json& v) {
  if (!v.is_string()) return std::nullopt;
  auto s = v.get<std::string>();
  if (s.empty()) return std::nullopt;
  return s;
}

// RFC 3339: a date, "T", a time, optional fraction and a mandatory offset or "Z".
std::optional<TimePoint> rfc3339(const json& v) {
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  if (s.size() < 20) return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  const char last = s.back();
  const bool zulu = last == 'Z' || last == 'z';
  const bool offset = s.size() >= 25 && (s[s.size() - 6] == '+' || s[s.size() - 6] == '-');
  if (!zulu && !offset) return std::nullopt;
  return sync::from_db_time(s);
}

constexpr std::string_view kLog = "parvello_lib::platforms::ebay::orders";

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// An amount as eBay writes it ("25.00", "7", "12.5") in cents; any other form is none.
std::optional<std::int64_t> plain_cents(std::string_view s) {
  const auto dot = s.find('.');
  const std::string_view euros = s.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view("00") : s.substr(dot + 1);
  // Twelve euro digits keep every product and sum of cents far inside 64 bits.
  if (!all_digits(euros) || euros.size() > 12 || !all_digits(fraction) || fraction.size() > 2) return std::nullopt;
  const std::int64_t cents = *text::parse_i64(fraction) * (fraction.size() == 1 ? 10 : 1);
  return *text::parse_i64(euros) * 100 + cents;
}

// An amount object's value in cents, either sign ("-20.00" for eBay's discounts).
std::optional<std::int64_t> amount_cents(const json& amount) {
  const json& v = at(amount, "value");
  if (!v.is_string()) return std::nullopt;
  std::string_view s = v.get_ref<const std::string&>();
  const bool negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  auto cents = plain_cents(s);
  if (!cents) return std::nullopt;
  return negative ? -*cents : *cents;
}

std::int64_t magnitude(std::optional<std::int64_t> cents) { return cents ? (*cents < 0 ? -*cents : *cents) : 0; }

// What one line's discounts took off its cost: eBay's discounted cost when given,
// else the amounts of its applied promotions; never more than the cost.
std::int64_t line_discount(const json& line, std::int64_t cost) {
  std::int64_t off = 0;
  if (auto after = amount_cents(at(line, "discountedLineItemCost"))) {
    off = cost - *after;
  } else if (const json& promos = at(line, "appliedPromotions"); promos.is_array()) {
    for (const auto& p : promos) off += magnitude(amount_cents(at(p, "discountAmount")));
  }
  return std::clamp<std::int64_t>(off, 0, cost);
}

// Taxes eBay collects and remits itself (UK and EU import VAT among them): never the
// seller's money, so never part of an amount on the seller's documents.
std::int64_t ebay_remitted_taxes(const json& lines) {
  std::int64_t sum = 0;
  if (!lines.is_array()) return 0;
  for (const auto& line : lines)
    if (const json& taxes = at(line, "ebayCollectAndRemitTaxes"); taxes.is_array())
      for (const auto& t : taxes) sum += magnitude(amount_cents(at(t, "amount")));
  return sum;
}

// The order's money as the buyer paid it to the seller: each line's discount, the
// order discounts beyond them, the delivery cost less its delivery discount, and the
// total of those (eBay's own "total" also holds the taxes it remits itself).
void map_amounts(const json& e, RawOrder& order) {
  const json& summary = at(e, "pricingSummary");
  const json& lines = at(e, "lineItems");
  std::int64_t subtotal = 0;
  std::int64_t line_discounts = 0;
  bool lines_known = lines.is_array();
  if (lines.is_array()) {
    for (const auto& line : lines) {
      const json& id = at(line, "lineItemId");
      auto cost = amount_cents(at(line, "lineItemCost"));
      if (!cost || *cost < 0) {
        lines_known = false;
        continue;
      }
      const std::int64_t off = line_discount(line, *cost);
      subtotal += *cost;
      line_discounts += off;
      if (off == 0 || !id.is_string()) continue;
      for (auto& item : order.items)
        if (item.external_id == id.get_ref<const std::string&>()) item.discount_amount = commands::format_cents(off);
    }
  }
  // priceDiscount is the order's whole price discount, line promotions included.
  const std::int64_t order_discount =
      std::max<std::int64_t>(0, magnitude(amount_cents(at(summary, "priceDiscount"))) - line_discounts);
  if (order_discount > 0) order.discount_amount = commands::format_cents(order_discount);

  std::optional<std::int64_t> delivery = amount_cents(at(summary, "deliveryCost"));
  if (!delivery && lines.is_array()) {
    for (const auto& line : lines) {
      const json& cost = at(line, "deliveryCost");
      for (const char* part : {"shippingCost", "handlingCost"})
        if (auto c = amount_cents(at(cost, part))) delivery = delivery.value_or(0) + magnitude(c);
    }
  }
  std::int64_t shipping = 0;
  if (delivery) {
    shipping =
        std::max<std::int64_t>(0, magnitude(delivery) - magnitude(amount_cents(at(summary, "deliveryDiscount"))));
    order.shipping_amount = commands::format_cents(shipping);
  }

  const json& total = at(summary, "total");
  order.currency = non_empty(at(total, "currency"));
  if (lines_known && delivery) {
    order.total_amount = commands::format_cents(subtotal - line_discounts - order_discount + shipping);
    if (auto t = amount_cents(total);
        t && *t - ebay_remitted_taxes(lines) != subtotal - line_discounts - order_discount + shipping)
      logging::warn(kLog, text::cat("Bestellung ", order.external_id, ": eBay-Summe ", *non_empty(at(total, "value")),
                                    " weicht von Artikeln, Rabatten und Versand ab — Belege nutzen die Einzelbeträge"));
  } else if (auto t = amount_cents(total)) {
    order.total_amount = commands::format_cents(*t - ebay_remitted_taxes(lines));
  } else {
    order.total_amount = non_empty(at(total, "value"));
  }
}

std::optional<RawOrderItem> map_line_item(const json& e, const std::string& order_id, TimePoint created_at) {
  const json& id = at(e, "lineItemId");
  if (!id.is_string()) return std::nullopt;
  RawOrderItem item;
  item.external_id = id.get<std::string>();
  item.item_id = non_empty(at(e, "legacyItemId"));
  item.sku = non_empty(at(e, "sku"));
  if (const json& title = at(e, "title"); title.is_string()) item.title = title.get<std::string>();
  const json& q = at(e, "quantity");
  if (q.is_number_integer() && !q.is_number_unsigned()) {
    item.quantity = q.get<std::int64_t>();
  } else if (q.is_number_unsigned() &&
             q.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    item.quantity = static_cast<std::int64_t>(q.get<std::uint64_t>());
  }
  const auto cost = non_empty(at(at(e, "lineItemCost"), "value"));
  const LineAmount line = line_amount(cost, item.quantity);
  if (line.quantity != item.quantity)
    logging::warn(kLog, text::cat("Position ", item.external_id, " der Bestellung ", order_id, ": ", *cost,
                                  " lässt sich nicht auf ", item.quantity,
                                  " Stück aufteilen — als 1 Stück zum Positionspreis übernommen"));
  item.unit_price = line.unit_price;
  item.quantity = line.quantity;
  item.sold_format = non_empty(at(e, "soldFormat"));
  item.sold_at = created_at;
  return item;
}

std::optional<RawOrder> map_order(const json& e) {
  const json& id = at(e, "orderId");
  if (!id.is_string()) return std::nullopt;
  auto created = rfc3339(at(e, "creationDate"));
  if (!created) return std::nullopt;

  RawOrder order;
  order.external_id = id.get<std::string>();
  order.created_at = *created;

  const json& instructions = at(e, "fulfillmentStartInstructions");
  const json& first = instructions.is_array() && !instructions.empty() ? instructions.front() : null_json();
  const json& ship_to = at(at(first, "shippingStep"), "shipTo");
  const json& address = at(ship_to, "contactAddress");

  if (const json& user = at(at(e, "buyer"), "username"); user.is_string())
    order.buyer.username = user.get<std::string>();
  order.buyer.ship_to_given = ship_to.is_object();
  order.buyer.full_name = non_empty(at(ship_to, "fullName"));
  order.buyer.company = non_empty(at(ship_to, "companyName"));
  order.buyer.street = non_empty(at(address, "addressLine1"));
  order.buyer.street_extra = non_empty(at(address, "addressLine2"));
  order.buyer.postal_code = non_empty(at(address, "postalCode"));
  order.buyer.city = non_empty(at(address, "city"));
  order.buyer.state_province = non_empty(at(address, "stateOrProvince"));
  order.buyer.country_code = non_empty(at(address, "countryCode"));
  order.buyer.email = non_empty(at(ship_to, "email"));
  order.buyer.phone = non_empty(at(at(ship_to, "primaryPhone"), "phoneNumber"));

  order.payment_status = payment_status(e);

  if (const json& items = at(e, "lineItems"); items.is_array())
    for (const auto& li : items)
      if (auto item = map_line_item(li, order.external_id, *created)) order.items.push_back(std::move(*item));

  order.modified_at = rfc3339(at(e, "lastModifiedDate"));
  map_amounts(e, order);
  // nlohmann::json keeps object members sorted by key, so this is the canonical compact form.
  order.raw_json = e.dump(-1, ' ', false, json::error_handler_t::replace);
  return order;
}

std::optional<std::int64_t> total_of(const json& page) {
  const json& t = at(page, "total");
  if (t.is_number_unsigned()) {
    if (t.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(t.get<std::uint64_t>());
  }
  if (t.is_number_integer() && t.get<std::int64_t>() >= 0) return t.get<std::int64_t>();
  return std::nullopt;
}

FetchFailure failure(std::string text, bool token_rejected = false) {
  return FetchFailure{error::AppError::message(std::move(text)), token_rejected, std::nullopt, std::nullopt};
}

std::optional<TimePoint> answered_at(const net::Response& response) {
  const auto date = response.header("date");
  if (!date) return std::nullopt;
  const auto epoch = net::http_date(*date);
  if (!epoch) return std::nullopt;
  return TimePoint(std::chrono::seconds(*epoch));
}

// eBay's call limit: 429 always, 503 when it says when to come back.
std::optional<std::chrono::seconds> call_limit_pause(const net::Response& response) {
  if (response.status != 429 && response.status != 503) return std::nullopt;
  std::optional<std::int64_t> secs;
  if (const auto given = response.header("retry-after")) {
    const auto now = answered_at(response).value_or(std::chrono::system_clock::now());
    secs = net::retry_after_seconds(*given, std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count());
  }
  if (!secs && response.status == 503) return std::nullopt;
  return std::min(std::chrono::seconds(secs.value_or(kDefaultCallLimitPause.count())), kLongestCallLimitPause);
}

// The page read whole, as a JSON value.
std::expected<void, std::string> read_whole(std::string_view body, Page& page) {
  auto parsed = net::parse_json_body(body);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  page.orders = parse_orders_json(*parsed);
  if (const json& list = at(*parsed, "orders"); list.is_array()) page.entries = static_cast<std::int64_t>(list.size());
  page.total = total_of(*parsed);
  return {};
}

// A page of 200 orders repeats most of them from the run before (the sync's overlap), and
// reading and mapping each costs far more than recognising it. So the page is taken apart
// first: an order whose bytes are those of an order stored unchanged is only counted;
// every other part is read as JSON on its own and each new or changed order mapped and
// given its fingerprint. A page that does not come apart cleanly is read whole.
std::expected<void, std::string> read_page(std::string_view body, const Recognise& recognise, Page& page) {
  const auto members = json_split::object_members(body, json_safe::kMaxDepth);
  if (!members) return read_whole(body, page);
  const json_split::Member* list = nullptr;
  for (const auto& m : *members) {
    if (m.key == "orders") {
      if (list != nullptr) return read_whole(body, page);  // which one eBay meant is for the reader to say
      list = &m;
    }
  }
  std::vector<std::string_view> elements;
  if (list != nullptr && list->value.starts_with('[')) {
    auto split = json_split::array_elements(list->value, json_safe::kMaxDepth - 1);
    if (!split) return read_whole(body, page);
    elements = std::move(*split);
  }
  json rest = json::object();
  for (const auto& m : *members) {
    if (&m == list && list->value.starts_with('[')) continue;
    auto value = json_safe::parse(m.value, json_safe::kMaxDepth - 1);
    if (!value) return read_whole(body, page);
    rest[std::string(m.key)] = std::move(*value);
  }
  page.total = total_of(rest);
  if (list == nullptr || !list->value.starts_with('[')) return {};

  std::vector<std::uint64_t> prints(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) prints[i] = json_split::fingerprint(elements[i]);
  std::vector<bool> stored = recognise ? recognise(prints) : std::vector<bool>();
  stored.resize(elements.size(), false);
  page.entries = static_cast<std::int64_t>(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (stored[i]) {
      page.known += 1;
      continue;
    }
    auto element = json_safe::parse(elements[i], json_safe::kMaxDepth - 2);
    if (!element) return read_whole(body, page);
    if (auto order = map_order(*element)) {
      order->fingerprint = prints[i];
      page.orders.push_back(std::move(*order));
    }
  }
  return {};
}

}  // namespace

LineAmount line_amount(const std::optional<std::string>& line_cost, std::int64_t quantity) {
  if (!line_cost || quantity <= 1) return {line_cost, quantity};
  if (auto cents = plain_cents(*line_cost); cents && *cents % quantity == 0)
    return {commands::format_cents(*cents / quantity), quantity};
  // No price in whole cents makes this many units come to eBay's total; eBay computes the
  // cost from the unit price, so only odd data gets here. Labels, packing lists, documents
  // and the goods value declared to the carrier all count a line as unit price × quantity,
  // so the line is kept as one unit at its cost: every amount stays eBay's to the cent,
  // and eBay's quantity stays in the order's raw JSON (the log names the line).
  return {line_cost, 1};
}

std::string ebay_time(TimePoint t) {
  auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
  auto secs = std::chrono::floor<std::chrono::seconds>(ms);
  std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  const auto millis = (ms - secs).count();
  std::string frac = text::num(1000 + millis).substr(1);
  return text::cat(buf, ".", frac, "Z");
}

std::vector<RawOrder> parse_orders_json(const nlohmann::json& page) {
  std::vector<RawOrder> out;
  const json& list = at(page, "orders");
  if (!list.is_array()) return out;
  out.reserve(list.size());
  for (const auto& element : list)
    if (auto order = map_order(element)) out.push_back(std::move(*order));
  return out;
}

std::string window_filter(const Window& window) {
  return "lastmodifieddate:[" + ebay_time(window.from) + ".." + (window.to ? ebay_time(*window.to) : "") + "]";
}

std::expected<Page, FetchFailure> fetch_page(net::Client& client, const EbayAdapter& adapter, const Window& window,
                                             std::int64_t offset, const Recognise& recognise) {
  if (!adapter.tokens || !adapter.tokens->is_usable())
    return std::unexpected(failure(std::string(auth::kNoUsableToken)));
  const std::string url = adapter.env.api_base() + "/sell/fulfillment/v1/order";
  net::Request request = net::Request::get(net::with_query(
      url, {{"filter", window_filter(window)}, {"limit", text::num(kPageLimit)}, {"offset", text::num(offset)}}));
  request.authorization = "Bearer " + adapter.tokens->access_token;
  request.headers.emplace_back("X-EBAY-C-MARKETPLACE-ID", adapter.marketplace);

  auto started = std::chrono::steady_clock::now();
  net::Limits limits = net::ebay_limits();
  limits.max_body_bytes = kMaxPageAnswerBytes;
  auto response = client.send(request, net::with_patience(limits, adapter.env.api_base() + "/", adapter.patience));
  if (!response && response.error().superseded) {
    // Begun where the network had lost eBay, which answers a new connection now: once more
    // on a new connection, then with the usual limits only.
    logging::info("parvello_lib::platforms::ebay", "eBay-Seite hing, neue Verbindung");
    client.reconnect();
    started = std::chrono::steady_clock::now();
    response = client.send(request, limits);
  }
  if (!response && response.error().too_large)
    return std::unexpected(failure(text::cat("eBay-Antwort zu groß (", response.error().description,
                                             "). Der Abruf wird beim nächsten Abgleich wiederholt.")));
  if (!response) {
    auto unanswered =
        failure(text::cat(net::failure_text(net::kEbay, response.error()), ". Bitte Internetverbindung prüfen."));
    unanswered.unanswered = response.error().kind != net::FailureKind::Processing;
    return std::unexpected(std::move(unanswered));
  }
  const std::optional<TimePoint> served_at = answered_at(*response);
  if (response->status < 200 || response->status > 299) {
    FetchFailure refused =
        failure(text::cat("eBay-Bestellabruf fehlgeschlagen (HTTP ", net::status_text(response->status),
                          "). Bitte später erneut versuchen.", errors::said(*response, "eBay-Bestellabruf")),
                response->status == 401);
    refused.retry_after = call_limit_pause(*response);
    refused.served_at = served_at;
    return std::unexpected(std::move(refused));
  }
  Page page;
  page.served_at = served_at;
  if (auto read = read_page(response->body, recognise, page); !read)
    return std::unexpected(failure(text::cat("Unerwartete Antwort von eBay (", read.error(), ").")));
  // Reading the answer counts against the call's time as its transfer does.
  if (std::chrono::steady_clock::now() - started > net::kEbayCallLimit)
    return std::unexpected(failure(text::cat("eBay-Antwort nicht innerhalb von ", net::kEbayCallLimit.count(),
                                             " s gelesen. Der Abruf wird beim nächsten Abgleich wiederholt.")));
  return page;
}

}  // namespace parvello::platforms::ebay::orders
