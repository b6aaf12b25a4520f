// Small builders for the records the views read: a test names only what it is about.
import type {
  CustomerGroupView,
  DocumentView,
  OrderItemView,
  OrderView,
  PickupPlan,
  PickupView,
  SessionView,
  ShipmentView,
} from "../api";

export function session(id: number, title: string, fields: Partial<SessionView> = {}): SessionView {
  return {
    id,
    title,
    started_at: "2025-03-05 13:00:00",
    ended_at: null,
    order_count: 3,
    item_count: 4,
    buyer_count: 2,
    revenue: "1234.5",
    currency: "EUR",
    ...fields,
  };
}

export function item(fields: Partial<OrderItemView> = {}): OrderItemView {
  const id = fields.id ?? 1;
  return {
    id,
    sequence_no: id,
    title: `Artikel ${id}`,
    quantity: 1,
    unit_price: "10.00",
    sold_format: "FIXED_PRICE",
    sold_at: "2025-01-15 14:07:00",
    storage_slot: null,
    printed_at: null,
    packed_at: null,
    print_status: null,
    deferred_at: null,
    shipment_id: null,
    print_detail: null,
    ...fields,
  };
}

export function order(fields: Partial<OrderView> = {}): OrderView {
  const id = fields.id ?? 1;
  return {
    id,
    external_id: `ORD-${id}`,
    session_id: 1,
    buyer_id: id,
    buyer_username: `kaeufer${id}`,
    buyer_name: null,
    buyer_city: null,
    buyer_country: null,
    created_at_remote: "2025-01-15 14:07:00",
    payment_status: "paid",
    status: "new",
    total_amount: "10.00",
    currency: "EUR",
    items: [item({ id })],
    cancel_requested: false,
    ...fields,
  };
}

export function group(fields: Partial<CustomerGroupView> = {}): CustomerGroupView {
  const buyer = fields.buyer_id ?? 1;
  const items = fields.items ?? [item({ id: buyer })];
  return {
    buyer_id: buyer,
    username: `kaeufer${buyer}`,
    full_name: null,
    city: null,
    country_code: null,
    order_count: 1,
    item_count: items.reduce((sum, i) => sum + i.quantity, 0),
    total: "10.00",
    currency: "EUR",
    sequence_numbers: items.map((i) => i.sequence_no ?? 0),
    items,
    cancelled_orders: [],
    cancel_requested_orders: [],
    ...fields,
  };
}

export function shipment(fields: Partial<ShipmentView> = {}): ShipmentView {
  return {
    id: 1,
    buyer_id: 1,
    buyer_username: "kaeufer1",
    buyer_name: "Anna Muster",
    city: "Berlin",
    country_code: "DE",
    session_id: 1,
    item_count: 2,
    weight_kg: null,
    length_cm: null,
    width_cm: null,
    height_cm: null,
    provider: null,
    carrier: null,
    service: null,
    shipping_option_code: null,
    tracking_number: null,
    tracking_url: null,
    status: "draft",
    cost: null,
    label_format: null,
    label_error: null,
    tracking_reported: false,
    created_at: "2025-01-15 14:07:00",
    goods_value: "20.00",
    label_path: null,
    pickup_id: null,
    is_test: false,
    invoice_number: null,
    invoice_path: null,
    delivery_note_number: null,
    delivery_note_path: null,
    cancelled_orders: [],
    cancel_requested_orders: [],
    ...fields,
  };
}

// A bought shipment with its label file and tracking number.
export function bought(id: number, fields: Partial<ShipmentView> = {}): ShipmentView {
  return shipment({
    id,
    status: "purchased",
    carrier: "dhl",
    cost: "4.50",
    tracking_number: `TRK${id}`,
    tracking_url: `https://track.example/${id}`,
    label_path: `/daten/labels/versand_${id}.pdf`,
    ...fields,
  });
}

export function documentView(fields: Partial<DocumentView> = {}): DocumentView {
  const id = fields.id ?? 1;
  return {
    id,
    kind: "invoice",
    number: `RE-2025-0000${id}`,
    buyer_id: 1,
    session_id: 1,
    shipment_id: null,
    order_ids: [`ORD-${id}`],
    issued_on: "2025-03-14",
    total: "10.00",
    currency: "EUR",
    path: `/daten/belege/beleg_${id}.pdf`,
    created_at: "2025-03-14 10:00:00",
    created: false,
    buyer_username: "kaeufer1",
    buyer_name: null,
    session_title: "Verkäufe 14.03.2025",
    file_exists: true,
    reference_number: null,
    cancelled_by: null,
    note: null,
    cancelled_orders: [],
    test_data: false,
    tax_choice_needed: false,
    ...fields,
  };
}

export function plan(fields: Partial<PickupPlan> = {}): PickupPlan {
  return { groups: [], suggested_date: "2025-03-17", sender_ok: true, ...fields };
}

export function pickup(fields: Partial<PickupView> = {}): PickupView {
  return {
    id: 1,
    provider: "sendcloud",
    provider_pickup_id: "P-1",
    carrier_code: "dhl",
    status: "requested",
    provider_status: "submitted",
    start_at: "2025-03-17 08:00:00",
    end_at: "2025-03-17 16:00:00",
    parcel_count: 1,
    total_weight_kg: 1.25,
    reference: null,
    tracking_number: null,
    error: null,
    created_at: "2025-03-16 10:00:00",
    ...fields,
  };
}
