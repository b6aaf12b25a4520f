// The answer records of the core, as the page reads them. Keys are the core's JSON keys;
// a value the core may leave out is `| null`. Beside each record its key list, checked by
// the compiler to name exactly the record's keys: the contract test compares these lists
// with the keys the core writes.

// Compiles only when `keys` holds every key of T and nothing else.
export function recordKeys<T>() {
  return <const K extends readonly (keyof T)[]>(
    keys: K & (Exclude<keyof T, K[number]> extends never ? unknown : ["fehlender Schlüssel", Exclude<keyof T, K[number]>]),
  ): readonly string[] => keys as readonly string[];
}

/** Decimal text with a point ("12.50"), as the core writes money. */
export type Amount = string;
/** Database time "YYYY-MM-DD HH:MM:SS" in UTC, or RFC 3339. */
export type DbTime = string;

// ── orders, sessions, customers, analytics ──

export interface SessionView {
  id: number;
  title: string;
  started_at: DbTime;
  ended_at: DbTime | null;
  order_count: number;
  item_count: number;
  buyer_count: number;
  revenue: Amount;
  currency: string;
}

export interface OrderItemView {
  id: number;
  sequence_no: number | null;
  title: string;
  quantity: number;
  unit_price: Amount | null;
  sold_format: string | null;
  sold_at: DbTime | null;
  storage_slot: string | null;
  printed_at: DbTime | null;
  packed_at: DbTime | null;
  print_status: string | null;
  deferred_at: DbTime | null;
  shipment_id: number | null;
  print_detail: string | null;
}

export interface OrderView {
  id: number;
  external_id: string;
  session_id: number | null;
  buyer_id: number;
  buyer_username: string;
  buyer_name: string | null;
  buyer_city: string | null;
  buyer_country: string | null;
  created_at_remote: DbTime;
  payment_status: string;
  status: string;
  total_amount: Amount | null;
  currency: string;
  items: OrderItemView[];
  /** A cancellation asked for at eBay and not yet decided; the order stays paid. */
  cancel_requested: boolean;
}

export interface CustomerGroupView {
  buyer_id: number;
  username: string;
  full_name: string | null;
  city: string | null;
  country_code: string | null;
  order_count: number;
  item_count: number;
  total: Amount;
  currency: string;
  sequence_numbers: number[];
  items: OrderItemView[];
  /** eBay order ids, newest first: cancelled (or refunded in full) at eBay, and with a cancellation asked for. */
  cancelled_orders: string[];
  cancel_requested_orders: string[];
}

export interface DemoDataResult {
  created: boolean;
  message: string;
}

export interface TopCustomer {
  buyer_id: number;
  username: string;
  full_name: string | null;
  orders: number;
  items: number;
  revenue: Amount;
}

export interface AnalyticsView {
  orders: number;
  items: number;
  buyers: number;
  revenue: Amount;
  avg_items_per_buyer: number;
  avg_order_value: Amount;
  auction_share_percent: number;
  printed_items: number;
  unprinted_items: number;
  packed_items: number;
  top_customers: TopCustomer[];
  one_time_buyers: number;
  returning_buyers: number;
  repeat_rate_percent: number;
  sessions_total: number;
}

export interface ExportResult {
  path: string;
  rows: number;
}

// ── printing ──

export interface PrintJobView {
  id: number;
  kind: string;
  ref_id: number;
  printer: string | null;
  status: string;
  attempts: number;
  last_error: string | null;
  created_at: DbTime;
  completed_at: DbTime | null;
  next_attempt_at: DbTime | null;
}

export interface PrintSettings {
  printer_item_label: string;
  printer_shipping_label: string;
  printer_packing_list: string;
  label_mode: "pdf" | "zpl" | string;
  auto_print_labels: boolean;
  label_width_mm: number;
  label_height_mm: number;
  delivery_note_auto: "off" | "create" | "print" | string;
  zpl_dpi: 203 | 300 | number;
}

export interface QueueStats {
  pending: number;
  failed: number;
  done: number;
  unprinted_items: number;
  at_printer: number;
  last_error: string | null;
  printer_wait: string | null;
}

export interface PackingListResult {
  path: string;
  pages: number;
  customers: number;
}

// ── packing table and phone scan ──

export interface ScanSession {
  url: string;
  svg: string;
  token_prefix: string;
  valid_hours: number;
}

export interface ScannedItem {
  id: number;
  sequence_no: number | null;
  title: string;
  buyer_id: number;
  buyer_username: string;
  session_id: number | null;
  packed_at: DbTime | null;
}

export interface Progress {
  packed: number;
  deferred: number;
  total: number;
}

export type ScanStatus = "ok" | "already_packed" | "wrong_customer" | "wrong_session" | "unknown";

export interface ScanResult {
  status: ScanStatus;
  message: string;
  item: ScannedItem | null;
  progress: Progress | null;
}

export interface FinishResult {
  shipment_id: number;
  items: number;
  orders_packed: number;
  delivery_note: string | null;
  delivery_note_queued: boolean;
  delivery_note_error: string | null;
}

// ── shipping ──

export interface SendcloudStatus {
  public_key: string | null;
  secret_stored: boolean;
  validated_at: string | null;
}

export interface Address {
  name: string;
  company: string | null;
  street: string;
  house_number: string | null;
  street_extra: string | null;
  postal_code: string;
  city: string;
  country_code: string;
  email: string | null;
  phone: string | null;
}

export interface PackageSize {
  id: number | null;
  name: string;
  length_cm: number;
  width_cm: number;
  height_cm: number;
  max_weight_kg: number;
  carrier: string | null;
  service: string | null;
  active: boolean;
}

export interface PackageSuggestion {
  package: PackageSize | null;
  item_count: number;
  weight_kg: number | null;
}

/** The parcel as entered: weight required, the three sides optional. */
export interface ParcelInput {
  weight_kg: number;
  length_cm?: number | null;
  width_cm?: number | null;
  height_cm?: number | null;
}

export interface ShippingOption {
  code: string;
  carrier_code: string;
  carrier_name: string;
  name: string;
  price: Amount | null;
  currency: string | null;
  min_weight_kg: number | null;
  max_weight_kg: number | null;
  is_test: boolean;
}

export interface BuyLabelResult {
  shipment_id: number;
  tracking_number: string | null;
  carrier: string;
  cost: Amount | null;
  label_path: string;
  print_job_id: number;
}

export interface TrackingReport {
  shipment_id: number;
  orders_reported: number;
}

export type ShipmentStatus = "draft" | "purchased" | "printed" | "reported" | "cancelled";

export interface ShipmentView {
  id: number;
  buyer_id: number;
  buyer_username: string | null;
  buyer_name: string | null;
  city: string | null;
  country_code: string | null;
  session_id: number | null;
  item_count: number;
  weight_kg: number | null;
  length_cm: number | null;
  width_cm: number | null;
  height_cm: number | null;
  provider: string | null;
  carrier: string | null;
  service: string | null;
  shipping_option_code: string | null;
  tracking_number: string | null;
  tracking_url: string | null;
  status: ShipmentStatus | string;
  cost: Amount | null;
  label_format: string | null;
  label_error: string | null;
  tracking_reported: boolean;
  created_at: DbTime;
  goods_value: Amount;
  label_path: string | null;
  pickup_id: number | null;
  is_test: boolean;
  invoice_number: string | null;
  invoice_path: string | null;
  delivery_note_number: string | null;
  delivery_note_path: string | null;
  /** eBay order ids of its orders cancelled (or refunded in full) at eBay, and with a cancellation asked for. */
  cancelled_orders: string[];
  cancel_requested_orders: string[];
}

export interface PickupGroup {
  carrier_code: string;
  shipment_ids: number[];
  parcel_count: number;
  total_weight_kg: number;
  supported: boolean;
}

export interface PickupPlan {
  groups: PickupGroup[];
  suggested_date: string;
  sender_ok: boolean;
}

export interface PickupOutcome {
  carrier_code: string;
  ok: boolean;
  message: string;
  pickup_id: number | null;
}

export interface PickupView {
  id: number;
  provider: string;
  provider_pickup_id: string | null;
  carrier_code: string;
  status: "requested" | "confirmed" | "failed" | "cancelled" | string;
  provider_status: string | null;
  start_at: DbTime;
  end_at: DbTime;
  parcel_count: number;
  total_weight_kg: number;
  reference: string | null;
  tracking_number: string | null;
  error: string | null;
  created_at: DbTime;
}

// ── documents ──

export type DocumentKindText = "invoice" | "delivery_note" | "credit_note";

export interface DocumentSettings {
  tax_mode: string;
  tax_rate_percent: number;
  tax_number: string;
  vat_id: string;
  footer: string;
  invoice_prefix: string;
  delivery_note_prefix: string;
  credit_note_prefix: string;
  next_invoice_number: string;
  next_delivery_note_number: string;
  next_credit_note_number: string;
}

export interface DocumentView {
  id: number;
  kind: DocumentKindText | string;
  number: string;
  buyer_id: number;
  session_id: number | null;
  shipment_id: number | null;
  order_ids: string[];
  issued_on: string;
  total: Amount;
  currency: string;
  path: string;
  created_at: DbTime;
  created: boolean;
  buyer_username: string | null;
  buyer_name: string | null;
  session_title: string | null;
  file_exists: boolean;
  reference_number: string | null;
  cancelled_by: string | null;
  note: string | null;
  /** Its eBay orders cancelled (or refunded in full) at eBay since it was issued. */
  cancelled_orders: string[];
  /** Test data whose number is of the real range: it stays in the register. */
  test_data: boolean;
  /** An older invoice whose tax treatment its file does not tell: the credit note asks. */
  tax_choice_needed: boolean;
}

// ── eBay, sync and push ──

export interface EbayStatus {
  env: string;
  client_id: string | null;
  ru_name: string | null;
  relay_url: string | null;
  marketplace: string;
  cert_stored: boolean;
  auth_via_relay: boolean;
  connected: boolean;
  account_name: string | null;
  last_sync_at: DbTime | null;
  mock_enabled: boolean;
  mock_base: string;
  /** eBay refused the stored sign-in: no sale arrives until a new sign-in. */
  sign_in_refused: boolean;
  /** When the sign-in's refresh token ends (database time), as eBay said at the sign-in. */
  refresh_token_expires_at: DbTime | null;
}

export interface AuthLink {
  url: string;
  svg: string;
  valid_minutes: number;
}

export interface IngestStats {
  new_orders: number;
  new_items: number;
  updated_orders: number;
  enqueued_labels: number;
  /** Orders that could not be stored and were passed over (see the log). */
  skipped_orders: number;
}

export interface SyncSettings {
  trigger_mode: string;
  interval_active_secs: number;
  interval_idle_secs: number;
  relay_url: string | null;
  relay_token_stored: boolean;
  tenant_registered: boolean;
  relay_bound_ebay: string | null;
  relay_bind_error: string | null;
  push_state: string;
  push_last_error: string | null;
  push_last_event_at: DbTime | null;
  push_connected_at: DbTime | null;
}

/** What "save_sync_settings" takes: a new relay token only when one was entered. */
export interface SyncSettingsInput {
  trigger_mode: string;
  interval_active_secs: number;
  interval_idle_secs: number;
  relay_token?: string | null;
}

export interface LatencyStats {
  count: number;
  median_s: number | null;
  p90_s: number | null;
  max_s: number | null;
}

export interface LatencySample {
  external_id: string;
  account: string;
  created_at_remote: DbTime;
  first_seen_at: DbTime;
  seconds: number;
}

export interface PushSample {
  topic: string;
  kennung: string;
  relay_received_at: DbTime;
  app_received_at: DbTime;
  relay_to_app_s: number | null;
  order_to_app_s: number | null;
}

export interface RelayStats {
  messungen: number;
  median_s: number | null;
  bewertung: string | null;
}

export interface LatencyReport {
  trigger_mode: string;
  push_state: string;
  poll: LatencyStats;
  poll_samples: LatencySample[];
  push: LatencyStats;
  push_samples: PushSample[];
  relay: RelayStats | null;
  relay_error: string | null;
  bewertung: string;
}

// ── setup, status, diagnostics, test data ──

export interface SetupStatus {
  onboarding_done: boolean;
  onboarding_step: number;
  ebay_configured: boolean;
  ebay_connected: boolean;
  ebay_account: string | null;
  mock_enabled: boolean;
  printer_item_label: string;
  printer_packing_list: string;
  label_printed_once: boolean;
  sendcloud_keys: boolean;
  sendcloud_validated: boolean;
  sender_ok: boolean;
  cartons: number;
  tax_mode: string;
  tax_number: boolean;
  relay_url: string | null;
}

export type ChannelState = "ok" | "error" | "pending" | "local" | "refused" | "paused";

export interface ChannelStatus {
  platform: string;
  display_name: string;
  marketplace: string;
  state: ChannelState | string;
  last_sync_at: DbTime | null;
  last_checked: DbTime | null;
  message: string | null;
  /** When a paused sync goes on (database time), after eBay's call limit. */
  resumes_at: DbTime | null;
}

export interface DiagnosticsResult {
  path: string;
  bytes: number;
  files: string[];
}

export interface TestDataResult {
  customers: number;
  orders: number;
  items: number;
  message: string;
}

/** An update the self-updater offers. */
export interface UpdateInfo {
  version: string;
  date: string | null;
  body: string | null;
}

// The key lists, by the record names the core's dump uses.
export const recordKeyLists: Record<string, readonly string[]> = {
  SessionView: recordKeys<SessionView>()(["id", "title", "started_at", "ended_at", "order_count", "item_count", "buyer_count", "revenue", "currency"]),
  OrderItemView: recordKeys<OrderItemView>()(["id", "sequence_no", "title", "quantity", "unit_price", "sold_format", "sold_at", "storage_slot", "printed_at", "packed_at", "print_status", "deferred_at", "shipment_id", "print_detail"]),
  OrderView: recordKeys<OrderView>()(["id", "external_id", "session_id", "buyer_id", "buyer_username", "buyer_name", "buyer_city", "buyer_country", "created_at_remote", "payment_status", "status", "total_amount", "currency", "items", "cancel_requested"]),
  CustomerGroupView: recordKeys<CustomerGroupView>()(["buyer_id", "username", "full_name", "city", "country_code", "order_count", "item_count", "total", "currency", "sequence_numbers", "items", "cancelled_orders", "cancel_requested_orders"]),
  DemoDataResult: recordKeys<DemoDataResult>()(["created", "message"]),
  TopCustomer: recordKeys<TopCustomer>()(["buyer_id", "username", "full_name", "orders", "items", "revenue"]),
  AnalyticsView: recordKeys<AnalyticsView>()(["orders", "items", "buyers", "revenue", "avg_items_per_buyer", "avg_order_value", "auction_share_percent", "printed_items", "unprinted_items", "packed_items", "top_customers", "one_time_buyers", "returning_buyers", "repeat_rate_percent", "sessions_total"]),
  ExportResult: recordKeys<ExportResult>()(["path", "rows"]),
  PrintJobView: recordKeys<PrintJobView>()(["id", "kind", "ref_id", "printer", "status", "attempts", "last_error", "created_at", "completed_at", "next_attempt_at"]),
  PrintSettings: recordKeys<PrintSettings>()(["printer_item_label", "printer_shipping_label", "printer_packing_list", "label_mode", "auto_print_labels", "label_width_mm", "label_height_mm", "delivery_note_auto", "zpl_dpi"]),
  QueueStats: recordKeys<QueueStats>()(["pending", "failed", "done", "unprinted_items", "at_printer", "last_error", "printer_wait"]),
  PackingListResult: recordKeys<PackingListResult>()(["path", "pages", "customers"]),
  ScanSession: recordKeys<ScanSession>()(["url", "svg", "token_prefix", "valid_hours"]),
  ScannedItem: recordKeys<ScannedItem>()(["id", "sequence_no", "title", "buyer_id", "buyer_username", "session_id", "packed_at"]),
  Progress: recordKeys<Progress>()(["packed", "deferred", "total"]),
  ScanResult: recordKeys<ScanResult>()(["status", "message", "item", "progress"]),
  FinishResult: recordKeys<FinishResult>()(["shipment_id", "items", "orders_packed", "delivery_note", "delivery_note_queued", "delivery_note_error"]),
  SendcloudStatus: recordKeys<SendcloudStatus>()(["public_key", "secret_stored", "validated_at"]),
  Address: recordKeys<Address>()(["name", "company", "street", "house_number", "street_extra", "postal_code", "city", "country_code", "email", "phone"]),
  PackageSize: recordKeys<PackageSize>()(["id", "name", "length_cm", "width_cm", "height_cm", "max_weight_kg", "carrier", "service", "active"]),
  PackageSuggestion: recordKeys<PackageSuggestion>()(["package", "item_count", "weight_kg"]),
  ShippingOption: recordKeys<ShippingOption>()(["code", "carrier_code", "carrier_name", "name", "price", "currency", "min_weight_kg", "max_weight_kg", "is_test"]),
  BuyLabelResult: recordKeys<BuyLabelResult>()(["shipment_id", "tracking_number", "carrier", "cost", "label_path", "print_job_id"]),
  TrackingReport: recordKeys<TrackingReport>()(["shipment_id", "orders_reported"]),
  ShipmentView: recordKeys<ShipmentView>()(["id", "buyer_id", "buyer_username", "buyer_name", "city", "country_code", "session_id", "item_count", "weight_kg", "length_cm", "width_cm", "height_cm", "provider", "carrier", "service", "shipping_option_code", "tracking_number", "tracking_url", "status", "cost", "label_format", "label_error", "tracking_reported", "created_at", "goods_value", "label_path", "pickup_id", "is_test", "invoice_number", "invoice_path", "delivery_note_number", "delivery_note_path", "cancelled_orders", "cancel_requested_orders"]),
  PickupGroup: recordKeys<PickupGroup>()(["carrier_code", "shipment_ids", "parcel_count", "total_weight_kg", "supported"]),
  PickupPlan: recordKeys<PickupPlan>()(["groups", "suggested_date", "sender_ok"]),
  PickupOutcome: recordKeys<PickupOutcome>()(["carrier_code", "ok", "message", "pickup_id"]),
  PickupView: recordKeys<PickupView>()(["id", "provider", "provider_pickup_id", "carrier_code", "status", "provider_status", "start_at", "end_at", "parcel_count", "total_weight_kg", "reference", "tracking_number", "error", "created_at"]),
  DocumentSettings: recordKeys<DocumentSettings>()(["tax_mode", "tax_rate_percent", "tax_number", "vat_id", "footer", "invoice_prefix", "delivery_note_prefix", "credit_note_prefix", "next_invoice_number", "next_delivery_note_number", "next_credit_note_number"]),
  DocumentView: recordKeys<DocumentView>()(["id", "kind", "number", "buyer_id", "session_id", "shipment_id", "order_ids", "issued_on", "total", "currency", "path", "created_at", "created", "buyer_username", "buyer_name", "session_title", "file_exists", "reference_number", "cancelled_by", "note", "cancelled_orders", "test_data", "tax_choice_needed"]),
  EbayStatus: recordKeys<EbayStatus>()(["env", "client_id", "ru_name", "relay_url", "marketplace", "cert_stored", "auth_via_relay", "connected", "account_name", "last_sync_at", "mock_enabled", "mock_base", "sign_in_refused", "refresh_token_expires_at"]),
  AuthLink: recordKeys<AuthLink>()(["url", "svg", "valid_minutes"]),
  IngestStats: recordKeys<IngestStats>()([
    "new_orders",
    "new_items",
    "updated_orders",
    "enqueued_labels",
    "skipped_orders",
  ]),
  SyncSettings: recordKeys<SyncSettings>()(["trigger_mode", "interval_active_secs", "interval_idle_secs", "relay_url", "relay_token_stored", "tenant_registered", "relay_bound_ebay", "relay_bind_error", "push_state", "push_last_error", "push_last_event_at", "push_connected_at"]),
  LatencyStats: recordKeys<LatencyStats>()(["count", "median_s", "p90_s", "max_s"]),
  LatencySample: recordKeys<LatencySample>()(["external_id", "account", "created_at_remote", "first_seen_at", "seconds"]),
  PushSample: recordKeys<PushSample>()(["topic", "kennung", "relay_received_at", "app_received_at", "relay_to_app_s", "order_to_app_s"]),
  RelayStats: recordKeys<RelayStats>()(["messungen", "median_s", "bewertung"]),
  LatencyReport: recordKeys<LatencyReport>()(["trigger_mode", "push_state", "poll", "poll_samples", "push", "push_samples", "relay", "relay_error", "bewertung"]),
  SetupStatus: recordKeys<SetupStatus>()(["onboarding_done", "onboarding_step", "ebay_configured", "ebay_connected", "ebay_account", "mock_enabled", "printer_item_label", "printer_packing_list", "label_printed_once", "sendcloud_keys", "sendcloud_validated", "sender_ok", "cartons", "tax_mode", "tax_number", "relay_url"]),
  ChannelStatus: recordKeys<ChannelStatus>()(["platform", "display_name", "marketplace", "state", "last_sync_at", "last_checked", "message", "resumes_at"]),
  DiagnosticsResult: recordKeys<DiagnosticsResult>()(["path", "bytes", "files"]),
  TestDataResult: recordKeys<TestDataResult>()(["customers", "orders", "items", "message"]),
};
