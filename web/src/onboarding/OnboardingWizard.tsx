// The onboarding wizard: seven steps over the whole window. It keeps the step the user is
// on in the core, so it resumes there; everything else it saves with the settings' commands.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  api,
  PRODUCT_SERVICE_BASE,
  type Address,
  type AuthLink,
  type DocumentSettings,
  type PrintSettings,
  type SetupStatus,
} from "../api";
import { useEbayConnectEvents } from "../settings/useEbayConnectEvents";
import type { WizardProps } from "../shell/slots";
import { Banner, Button, copyText, Pill, Wordmark } from "../ui";
import { clampStep, LAST_STEP, STEPS } from "./wizardModel";
import {
  DocumentsStep,
  DoneStep,
  EbayStep,
  PrinterStep,
  SenderStep,
  ShippingStep,
  WelcomeStep,
  type EbayForm,
} from "./WizardSteps";

const CONNECTED = "eBay-Konto verbunden! Der Abgleich startet automatisch.";

const TITLE_ID = "onboarding-title";
// The wizard covers the window: for assistive technology it is a dialog named "Einrichtung".
const DIALOG = { role: "dialog", "aria-modal": true, "aria-labelledby": TITLE_ID, tabIndex: -1 } as const;

function TextButton({ title, onClick, children }: { title: string; onClick: () => void; children: string }) {
  return (
    <button type="button" title={title} className="text-sm text-fog-500 hover:underline" onClick={onClick}>
      {children}
    </button>
  );
}

export function OnboardingWizard({ finished, openSettings }: WizardProps) {
  const [status, setStatus] = useState<SetupStatus | null>(null);
  // Set when the setup status could not be read at all: the wizard then offers only "Später".
  const [loadFailed, setLoadFailed] = useState(false);
  const [step, setStep] = useState(0);
  const [busy, setBusy] = useState(false);
  const [success, setSuccess] = useState<string | null>(null);
  const [error, setErrorText] = useState<string | null>(null);

  const [ebayForm, setEbayForm] = useState<EbayForm>({
    env: "production",
    clientId: "",
    certId: "",
    ruName: "",
    relayUrl: "",
  });
  const [codeShown, setCodeShown] = useState(false);
  const [code, setCode] = useState("");
  const [link, setLink] = useState<AuthLink | null>(null);
  const [printers, setPrinters] = useState<string[]>([]);
  const [print, setPrint] = useState<PrintSettings | null>(null);
  const [publicKey, setPublicKey] = useState("");
  const [secretKey, setSecretKey] = useState("");
  const [sender, setSender] = useState<Address | null>(null);
  const [documents, setDocuments] = useState<DocumentSettings | null>(null);

  const shown = useRef(true);
  const frame = useRef<HTMLDivElement>(null);
  const stepSection = useRef<HTMLElement>(null);
  const showError = useCallback((value: unknown) => {
    const text = String(value);
    if (!shown.current) return;
    setErrorText(text);
    void api.logFrontend("error", text);
  }, []);
  const readStatus = useCallback(async () => {
    const next = await api.setupStatus();
    if (shown.current) setStatus(next);
  }, []);

  useEffect(() => {
    shown.current = true;
    const keep = <T,>(store: (value: T) => void) => (value: T) => shown.current && store(value);
    void (async () => {
      let first: SetupStatus;
      try {
        first = await api.setupStatus();
      } catch (failure) {
        if (shown.current) setLoadFailed(true);
        showError(failure);
        return;
      }
      if (!shown.current) return;
      setStatus(first);
      setStep(clampStep(first.onboarding_step));
      try {
        const ebay = await api.ebayGetStatus();
        if (!shown.current) return;
        setEbayForm({
          env: ebay.env,
          clientId: ebay.client_id ?? "",
          certId: "",
          ruName: ebay.ru_name ?? "",
          relayUrl: ebay.relay_url ?? PRODUCT_SERVICE_BASE,
        });
      } catch (failure) {
        showError(failure);
        return;
      }
      api.listPrinters().then(keep(setPrinters), keep(() => setPrinters([])));
      const quiet = () => undefined;
      api.getPrintSettings().then(keep(setPrint), quiet);
      api.sendcloudGetStatus().then(keep((s) => setPublicKey(s.public_key ?? "")), quiet);
      api.getSenderAddress().then(keep(setSender), quiet);
      api.getDocumentSettings().then(keep(setDocuments), quiet);
    })();
    return () => {
      shown.current = false;
    };
  }, [showError]);

  // The keyboard starts in the wizard, and on each step at its heading.
  const loaded = status !== null;
  useEffect(() => {
    const heading = stepSection.current?.querySelector<HTMLElement>("h2");
    (heading ?? frame.current)?.focus();
  }, [loaded, step]);

  // The sign-in on another device or through the relay ends with one of these events.
  useEbayConnectEvents(() => {
    setLink(null);
    setCodeShown(false);
    setCode("");
    setSuccess(CONNECTED);
    readStatus().catch(() => undefined);
  }, showError);

  const goTo = (target: number) => {
    const next = clampStep(target);
    setStep(next);
    setSuccess(null);
    setErrorText(null);
    // Only the step: the stored done flag stays as it is.
    api.setOnboarding(next).then(
      (stored) => shown.current && setStatus(stored),
      () => undefined,
    );
  };

  const act = async (action: () => Promise<string | null | void>) => {
    setBusy(true);
    setErrorText(null);
    try {
      const text = await action();
      if (!shown.current) return;
      if (text) setSuccess(text);
      await readStatus().catch(() => undefined);
    } catch (failure) {
      showError(failure);
    } finally {
      if (shown.current) setBusy(false);
    }
  };

  const end = async (done: boolean) => {
    try {
      await api.setOnboarding(step, done);
      finished();
    } catch (failure) {
      showError(failure);
    }
  };

  const copyLink = (url: string) => {
    const writing = copyText(url);
    writing.then(
      () => shown.current && setSuccess("Link kopiert."),
      (failure) => showError(failure),
    );
  };

  const head = (
    <header className="flex flex-wrap items-center gap-4 border-b border-ink-line px-6 py-3">
      <Wordmark />
      <span id={TITLE_ID} className="font-mono text-[10px] tracking-widest text-fog-500 uppercase">
        Einrichtung
      </span>
      {status && (
        <nav aria-label="Schritte" className="ml-auto flex flex-wrap gap-1">
          {STEPS.map((s, i) => (
            <Pill key={s.pill} active={i === step} onClick={() => goTo(i)}>
              {`${i + 1} · ${s.pill}`}
            </Pill>
          ))}
        </nav>
      )}
    </header>
  );
  const messages = (
    <>
      {success && (
        <div className="rise-in">
          <Banner tone="success">{success}</Banner>
        </div>
      )}
      {error && (
        <div className="rise-in">
          <Banner tone="error">{error}</Banner>
        </div>
      )}
    </>
  );

  if (!status) {
    return (
      <div ref={frame} {...DIALOG} className="flex h-full flex-col outline-none">
        {head}
        <div className="mx-auto flex w-full max-w-[42rem] flex-1 flex-col gap-4 p-6">
          {loadFailed ? (
            <>
              {messages}
              <div>
                {/* A way out even when the step cannot be stored: the wizard comes back next start. */}
                <TextButton
                  title="Assistent schließen, beim nächsten Start wieder anzeigen"
                  onClick={() =>
                    void api.setOnboarding(undefined, false).then(finished, finished)
                  }
                >
                  Später
                </TextButton>
              </div>
            </>
          ) : (
            <p className="text-[0.875rem] text-fog-500">Einrichtung wird geladen …</p>
          )}
        </div>
      </div>
    );
  }

  const body = (() => {
    switch (step) {
      case 0:
        return <WelcomeStep />;
      case 1:
        return (
          <EbayStep
            status={status}
            busy={busy}
            form={ebayForm}
            setForm={setEbayForm}
            link={link}
            closeLink={() => setLink(null)}
            codeShown={codeShown}
            code={code}
            setCode={setCode}
            copyLink={copyLink}
            save={() =>
              void act(async () => {
                await api.ebaySaveConfig({
                  env: ebayForm.env,
                  clientId: ebayForm.clientId,
                  ruName: ebayForm.ruName,
                  relayUrl: ebayForm.relayUrl === "" ? undefined : ebayForm.relayUrl,
                  certId: ebayForm.certId === "" ? undefined : ebayForm.certId,
                });
                setEbayForm((form) => ({ ...form, certId: "" }));
                return "eBay-Zugangsdaten gespeichert.";
              })
            }
            startAuth={() =>
              void act(async () => {
                await api.ebayStartAuth();
                setCodeShown(true);
                return "Anmeldeseite im Browser geöffnet — nach der Zustimmung den angezeigten Code hier einfügen.";
              })
            }
            authLink={() =>
              void act(async () => {
                setLink(await api.ebayAuthLink());
                setCodeShown(false);
              })
            }
            connect={() =>
              void act(async () => {
                const connected = await api.ebayConnect(code.trim());
                setCode("");
                setCodeShown(false);
                return `Verbunden: ${connected?.account_name ?? "eBay-Konto"}.`;
              })
            }
          />
        );
      case 2:
        return (
          <PrinterStep
            status={status}
            busy={busy}
            printers={printers}
            settings={print}
            setSettings={setPrint}
            save={() =>
              void act(async () => {
                if (!print) return;
                setPrint(await api.savePrintSettings(print));
                return "Druckereinstellungen gespeichert.";
              })
            }
            testLabel={() =>
              void act(async () => {
                await api.printTestLabel();
                return "Testetikett in die Druckqueue gestellt — es sollte gleich aus dem Drucker kommen.";
              })
            }
          />
        );
      case 3:
        return (
          <ShippingStep
            status={status}
            busy={busy}
            publicKey={publicKey}
            setPublicKey={setPublicKey}
            secretKey={secretKey}
            setSecretKey={setSecretKey}
            save={() =>
              void act(async () => {
                await api.sendcloudSaveKeys(publicKey, secretKey === "" ? undefined : secretKey);
                setSecretKey("");
                return "Sendcloud-Zugang gespeichert.";
              })
            }
            validate={() =>
              void act(async () => {
                await api.sendcloudValidate();
                return "Sendcloud-Verbindung funktioniert.";
              })
            }
            seed={() =>
              void act(async () => {
                const boxes = await api.seedPackageSizes();
                return `${boxes.length} Standardkartons angelegt.`;
              })
            }
          />
        );
      case 4:
        return (
          <SenderStep
            status={status}
            busy={busy}
            address={sender}
            setAddress={setSender}
            save={() =>
              void act(async () => {
                if (!sender) return;
                setSender(await api.saveSenderAddress(sender));
                return "Absenderadresse gespeichert.";
              })
            }
          />
        );
      case 5:
        return (
          <DocumentsStep
            status={status}
            busy={busy}
            settings={documents}
            setSettings={setDocuments}
            save={() =>
              void act(async () => {
                if (!documents) return;
                setDocuments(await api.saveDocumentSettings(documents));
                return "Beleg-Einstellungen gespeichert.";
              })
            }
          />
        );
      default:
        return <DoneStep status={status} finish={() => void end(true)} openSettings={openSettings} />;
    }
  })();

  return (
    <div ref={frame} {...DIALOG} className="flex h-full flex-col outline-none">
      {head}
      <div className="min-h-0 flex-1 overflow-auto">
        <section
          ref={stepSection}
          aria-label={STEPS[step].heading}
          className="mx-auto flex w-full max-w-[42rem] flex-col gap-4 p-6"
        >
          {messages}
          {body}
        </section>
      </div>
      <footer className="flex items-center gap-2 border-t border-ink-line px-6 py-3">
        <Button disabled={step === 0} onClick={() => goTo(step - 1)}>
          Zurück
        </Button>
        {step < LAST_STEP && (
          <Button variant="primary" onClick={() => goTo(step + 1)}>
            Weiter
          </Button>
        )}
        <div className="ml-auto flex gap-4">
          <TextButton title="Assistent schließen, beim nächsten Start wieder anzeigen" onClick={() => void end(false)}>
            Später
          </TextButton>
          <TextButton title="Nicht mehr automatisch anzeigen" onClick={() => void end(true)}>
            Nicht mehr anzeigen
          </TextButton>
        </div>
      </footer>
    </div>
  );
}
