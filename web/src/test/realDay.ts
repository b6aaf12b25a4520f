// A real seller's day, as the views meet it: a buyer with 40 items, titles of 80
// characters, four-digit prices, long user and company names, places abroad.
import type { CustomerGroupView, DocumentView, OrderView, ShipmentView } from "../api";
import { documentView, group, item, order, shipment } from "./records";

export const LONG_USER = "vintage_schatzkiste_hamburg_altona_2026";
export const LONG_NAME = "Dr. Maximiliane Oberhuber-Sonnenschein GmbH & Co. KG Handelsgesellschaft";
export const TITLE_80 = "Levi's 501 Original Jeans W32 L34 dunkelblau Vintage 90er sehr guter Zustand RAR";

const title = (n: number) => `${TITLE_80.slice(0, 74)} #${String(n).padStart(4, "0")}`;

/** The 40 items of the buyer who bought most, numbered from `first`. */
export function fortyItems(first = 301) {
  return Array.from({ length: 40 }, (_, i) =>
    item({ id: first + i, sequence_no: first + i, title: title(first + i), unit_price: "1234.56" }),
  );
}

export function realOrders(): OrderView[] {
  const big = order({
    id: 1,
    buyer_id: 1,
    buyer_username: LONG_USER,
    buyer_name: LONG_NAME,
    total_amount: "49382.40",
    items: fortyItems(),
  });
  const many = Array.from({ length: 30 }, (_, i) =>
    order({
      id: i + 2,
      buyer_id: i + 2,
      buyer_username: `kaeuferin_${i + 2}_mit_einem_langen_namen`,
      buyer_name: i % 3 === 0 ? LONG_NAME : "Anna Beispiel",
      total_amount: "1234.56",
      items: [item({ id: 400 + i, sequence_no: 400 + i, title: title(400 + i), unit_price: "1234.56" })],
    }),
  );
  return [big, ...many];
}

export function realGroups(): CustomerGroupView[] {
  const places: [string, string][] = [
    ["Packstation 123, Dresden", "DE"],
    ["Wien", "AT"],
    ["Zürich", "CH"],
    ["Amsterdam", "NL"],
  ];
  const big = group({
    buyer_id: 1,
    username: LONG_USER,
    full_name: LONG_NAME,
    city: "Garmisch-Partenkirchen",
    country_code: "DE",
    order_count: 12,
    items: fortyItems(),
    total: "49382.40",
  });
  const rest = Array.from({ length: 20 }, (_, i) => {
    const [city, country] = places[i % places.length];
    return group({
      buyer_id: i + 2,
      username: `${LONG_USER}_${i + 2}`,
      full_name: LONG_NAME,
      city,
      country_code: country,
      items: [item({ id: 400 + i, sequence_no: 400 + i, title: title(400 + i), unit_price: "1234.56" })],
      total: "1234.56",
    });
  });
  return [big, ...rest];
}

export function realShipments(): ShipmentView[] {
  return Array.from({ length: 12 }, (_, i) =>
    shipment({
      id: 1000 + i,
      buyer_id: i + 1,
      buyer_username: `${LONG_USER}_${i}`,
      buyer_name: LONG_NAME,
      city: i % 2 ? "Wien" : "Garmisch-Partenkirchen",
      country_code: i % 2 ? "AT" : "DE",
      item_count: 40,
      weight_kg: 12.5,
      status: i % 3 === 0 ? "draft" : "purchased",
      cost: i % 3 === 0 ? null : "1234.56",
      carrier: i % 3 === 0 ? null : "dhl",
      tracking_number: i % 3 === 0 ? null : `00340434161234567${i}`,
      label_path: i % 3 === 0 ? null : `/daten/labels/versand_${i}.pdf`,
    }),
  );
}

export function realDocuments(): DocumentView[] {
  return Array.from({ length: 8 }, (_, i) =>
    documentView({
      id: i + 1,
      kind: i % 4 === 3 ? "delivery_note" : "invoice",
      number: `RE-2026-${String(i + 1).padStart(5, "0")}`,
      buyer_username: `${LONG_USER}_${i}`,
      buyer_name: LONG_NAME,
      order_ids: Array.from({ length: i === 0 ? 12 : 2 }, (_, k) => `27-1234${k}-5678${i}`),
      total: "49382.40",
      session_title: "Verkäufe 17.12.2026",
    }),
  );
}
