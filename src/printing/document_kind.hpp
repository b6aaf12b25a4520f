#pragma once

namespace parvello::printing::documents {

// The three business documents; the order is the value passed between the document functions.
enum class DocumentKind { Invoice, DeliveryNote, CreditNote };

}  // namespace parvello::printing::documents
