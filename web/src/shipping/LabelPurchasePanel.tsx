import { useEffect, useRef, useState } from "react";
import type { PackageSize, ShipmentView, ShippingOption } from "../api";
import { api } from "../api";
import { Button } from "../ui";
import { formatMoney } from "../format";
import { ProviderWaitIndicator } from "./ProviderWaitIndicator";
import {
  NO_OPTIONS_ERROR,
  TEST_WARNING,
  WEIGHT_ERROR,
  boxLabel,
  commaNumber,
  weightLimit,
  confirmText,
  optionPrice,
  parsePanelWeight,
  purchaseNotice,
} from "./shippingModel";

export interface PanelActions {
  error: (value: unknown) => void;
  // Clears the error banner when the panel's own request starts, as every action does.
  clearError: () => void;
  // The shipment's action run: notice or failure, then the full reload, also after a
  // failed purchase, which may have bought the label.
  run: (action: () => Promise<string>) => Promise<void>;
  // Marks the shipment busy while the panel asks for options.
  busy: (working: boolean) => void;
  close: () => void;
}

const FIELD =
  "w-full rounded-md border border-ink-line bg-ink-950 px-3 py-1.5 text-sm text-fog-100 outline-none focus:border-amber-500/60";

export function LabelPurchasePanel({
  shipment,
  sizes,
  actions,
}: {
  shipment: ShipmentView;
  sizes: PackageSize[];
  actions: PanelActions;
}) {
  const [weightText, setWeightText] = useState(shipment.weight_kg !== null ? commaNumber(shipment.weight_kg) : "");
  const [boxId, setBoxIdState] = useState<number | null>(null);
  const boxRef = useRef<number | null>(null);
  const setBoxId = (id: number | null) => {
    boxRef.current = id;
    setBoxIdState(id);
  };
  const [options, setOptions] = useState<ShippingOption[] | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [working, setWorking] = useState<string | null>(null);
  // Bumped by every change of weight or box: answers for an older parcel are dropped.
  const generation = useRef(0);
  const actionsRef = useRef(actions);
  actionsRef.current = actions;

  const activeSizes = sizes.filter((size) => size.active);

  // Loaded options belong to the parcel they were asked for; "buy_label" buys for the
  // parcel the last "shipment_options" stored, so a change invalidates them.
  const parcelChanged = () => {
    generation.current += 1;
    setOptions(null);
    setChosen(null);
    setConfirming(false);
  };

  useEffect(() => {
    const weight = parsePanelWeight(weightText);
    if (weight === null) return;
    let current = true;
    api.suggestPackage(shipment.id, weight).then(
      (answer) => {
        const id = answer?.package?.id;
        if (!current || id === undefined || id === null || id === boxRef.current) return;
        setBoxId(id);
        parcelChanged();
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [shipment.id, weightText]);

  const start = (text: string) => {
    setWorking(text);
    actionsRef.current.busy(true);
  };
  const stop = () => {
    setWorking(null);
    actionsRef.current.busy(false);
  };

  const loadOptions = async () => {
    const weight = parsePanelWeight(weightText);
    if (weight === null) {
      actions.error(WEIGHT_ERROR);
      return;
    }
    actions.clearError();
    parcelChanged();
    const mine = generation.current;
    const box = activeSizes.find((size) => size.id === boxId) ?? sizes.find((size) => size.id === boxId);
    const parcel = box
      ? { weight_kg: weight, length_cm: box.length_cm, width_cm: box.width_cm, height_cm: box.height_cm }
      : { weight_kg: weight };
    start("Versandoptionen werden bei Sendcloud abgefragt …");
    try {
      const answer = await api.shipmentOptions(shipment.id, parcel);
      if (mine !== generation.current) return;
      setOptions(answer);
      if (answer.length === 0) actions.error(NO_OPTIONS_ERROR);
    } catch (failure) {
      if (mine === generation.current) actions.error(failure);
    } finally {
      stop();
    }
  };

  const option = options?.find((o) => o.code === chosen) ?? null;

  const buy = async () => {
    if (!option) return;
    setWorking("Label wird bei Sendcloud gekauft …");
    await actions.run(async () => {
      const price = option.price === null || option.price === "" ? undefined : option.price;
      try {
        const result = await api.buyLabel(shipment.id, option.code, price);
        actions.close();
        return purchaseNotice(result);
      } catch (failure) {
        setConfirming(false);
        throw failure;
      } finally {
        setWorking(null);
      }
    });
  };

  const busy = working !== null;
  const buying = working === "Label wird bei Sendcloud gekauft …";

  return (
    <div data-testid="purchase-panel" className="flex flex-col gap-3 border-t border-ink-line px-4 py-3">
      <div className="flex flex-wrap items-end gap-3">
        <label className="flex w-32 flex-col gap-1 text-xs text-fog-300">
          Gewicht (kg)
          <input
            className={FIELD}
            inputMode="decimal"
            placeholder="1,25"
            value={weightText}
            onChange={(e) => {
              setWeightText(e.target.value);
              parcelChanged();
            }}
          />
        </label>
        <label className="flex w-96 flex-col gap-1 text-xs text-fog-300">
          Karton (Vorschlag automatisch)
          <select
            className={FIELD}
            value={boxId === null ? "" : String(boxId)}
            onChange={(e) => {
              setBoxId(e.target.value === "" ? null : Number(e.target.value));
              parcelChanged();
            }}
          >
            <option value="">ohne Maße</option>
            {activeSizes.map((size) => (
              <option key={size.id} value={String(size.id)}>
                {boxLabel(size)}
              </option>
            ))}
          </select>
        </label>
        <Button disabled={busy} onClick={() => void loadOptions()}>
          Versandoptionen laden
        </Button>
        {busy && !confirming && <ProviderWaitIndicator text={working} />}
        <span className="text-xs text-fog-500">
          {`${shipment.item_count} Artikel · Warenwert ${formatMoney(shipment.goods_value)}`}
        </span>
      </div>

      {options && options.length > 0 && (
        <div role="radiogroup" aria-label="Versandoptionen" className="flex flex-col gap-1">
          {options.map((o) => (
            <label
              key={o.code}
              className={`flex cursor-default items-center gap-3 rounded-md border px-3 py-2 text-sm ${
                o.code === chosen ? "border-amber-500" : "border-ink-line"
              }`}
            >
              <input
                type="radio"
                name={`option-${shipment.id}`}
                checked={o.code === chosen}
                onChange={() => setChosen(o.code)}
              />
              <span className="font-mono text-xs">{o.carrier_name || o.carrier_code}</span>
              <span className="min-w-0 flex-1 truncate">{o.name}</span>
              {o.is_test && (
                <span className="rounded-md border border-ok-500/30 bg-ok-950 px-2 py-0.5 text-xs text-ok-500">
                  kostenlos · Test
                </span>
              )}
              {o.max_weight_kg !== null && o.max_weight_kg !== undefined && (
                <span className="text-xs text-fog-500">{`bis ${weightLimit(o.max_weight_kg)} kg`}</span>
              )}
              <span className="font-mono">{optionPrice(o)}</span>
            </label>
          ))}
        </div>
      )}

      {options && options.length > 0 && !confirming && (
        <div>
          <Button variant="primary" disabled={!option || busy} onClick={() => setConfirming(true)}>
            Label kaufen
          </Button>
        </div>
      )}
      {confirming && option && (
        <div className="flex flex-col gap-2">
          <p className="text-sm text-amber-400">{confirmText(option)}</p>
          {shipment.is_test && !option.is_test && (
            <p role="alert" className="rounded-md border border-warn-500/30 bg-warn-950 px-3 py-2 text-sm text-warn-500">
              {TEST_WARNING}
            </p>
          )}
          <div className="flex items-center gap-2">
            <Button variant="primary" disabled={busy} onClick={() => void buy()}>
              Ja, kaufen
            </Button>
            <Button disabled={busy} onClick={() => setConfirming(false)}>
              Abbrechen
            </Button>
            {buying && <ProviderWaitIndicator text={working} />}
          </div>
        </div>
      )}
    </div>
  );
}
