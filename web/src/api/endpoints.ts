// The product's own web service: the relay that signs in, pushes and serves the updates.
// The core holds the same default; the page needs it for hints and the wizard's relay field.
export const PRODUCT_SERVICE_BASE = "https://relay.parvello.app";
