<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name></name>
    <message id="helper.title">
        <source>Orbisel Helper</source>
        <translation>Orbisel Helper</translation>
    </message>
    <message id="helper.subtitle">
        <source>Keeps Orbisel supplied with the lid angle and your iPhone&apos;s motion while you record.</source>
        <translation>Versorgt Orbisel beim Aufnehmen mit dem Deckelwinkel und den Bewegungen deines iPhones.</translation>
    </message>
    <message id="helper.section.setup">
        <source>Setup</source>
        <translation>Einrichtung</translation>
    </message>
    <message id="helper.section.live">
        <source>Live readings</source>
        <translation>Live-Messwerte</translation>
    </message>
    <message id="helper.check.location">
        <source>Installed in /opt</source>
        <translation>In /opt installiert</translation>
    </message>
    <message id="helper.check.location.fix">
        <source>Orbisel starts the helper from /opt. Copy it there and it restarts from the copy.</source>
        <translation>Orbisel startet den Helfer aus /opt. Kopiere ihn dorthin, dann startet er aus der Kopie neu.</translation>
    </message>
    <message id="helper.check.location.action">
        <source>Copy to /opt</source>
        <translation>Nach /opt kopieren</translation>
    </message>
    <message id="helper.check.location.failed">
        <source>The helper could not be copied: %1</source>
        <translation>Der Helfer konnte nicht kopiert werden: %1</translation>
    </message>
    <message id="helper.check.xcode">
        <source>iPhone device support</source>
        <translation>iPhone-Geräteunterstützung</translation>
    </message>
    <message id="helper.check.xcode.fix">
        <source>Install the iPhone device support from your software centre to read the iPhone streams.</source>
        <translation>Installiere die iPhone-Geräteunterstützung aus deiner Softwareverwaltung, um die Messwerte des iPhones zu lesen.</translation>
    </message>
    <message id="helper.check.xcode.action">
        <source>Get Device Support</source>
        <translation>Unterstützung holen</translation>
    </message>
    <message id="helper.check.ok">
        <source>Ready</source>
        <translation>Bereit</translation>
    </message>
    <message id="helper.live.duo">
        <source>iPhone Duo hinge</source>
        <translation>Scharnier des iPhone Duo</translation>
    </message>
    <message id="helper.live.attitude">
        <source>iPhone attitude</source>
        <translation>Lage des iPhones</translation>
    </message>
    <message id="helper.live.lid">
        <source>Laptop lid</source>
        <translation>Laptop-Deckel</translation>
    </message>
    <message id="helper.live.duo.value">
        <source>%.1f° (sensor %.1f°)</source>
        <translation>%.1f° (Sensor %.1f°)</translation>
    </message>
    <message id="helper.live.attitude.value">
        <source>Roll %.1f°  Pitch %.1f°  Yaw %.1f°</source>
        <translation>Rollen %.1f°  Nicken %.1f°  Gieren %.1f°</translation>
    </message>
    <message id="helper.live.lid.value">
        <source>%.1f° open</source>
        <translation>%.1f° geöffnet</translation>
    </message>
    <message id="helper.live.duo.fix">
        <source>Connect your iPhone Duo, unlock it and trust this computer.</source>
        <translation>Verbinde dein iPhone Duo, entsperre es und vertraue diesem Computer.</translation>
    </message>
    <message id="helper.live.attitude.fix">
        <source>Connect your iPhone, unlock it and trust this computer.</source>
        <translation>Verbinde dein iPhone, entsperre es und vertraue diesem Computer.</translation>
    </message>
    <message id="helper.live.lid.unsupported">
        <source>This computer has no lid angle sensor that answers.</source>
        <translation>Dieser Computer hat keinen Deckelwinkelsensor, der antwortet.</translation>
    </message>
    <message id="helper.live.connecting">
        <source>Connecting…</source>
        <translation>Verbindung wird hergestellt …</translation>
    </message>
    <message id="helper.live.unsupported">
        <source>This iPhone cannot supply this reading.</source>
        <translation>Dieses iPhone kann diesen Messwert nicht liefern.</translation>
    </message>
    <message id="helper.ready">
        <source>Ready. Orbisel can record your iPhone Duo with its hinge angle.</source>
        <translation>Bereit. Orbisel kann dein iPhone Duo mit seinem Scharnierwinkel aufnehmen.</translation>
    </message>
    <message id="helper.notReady">
        <source>Not ready yet: finish the setup above and connect your iPhone Duo.</source>
        <translation>Noch nicht bereit: Schließe die Einrichtung oben ab und verbinde dein iPhone Duo.</translation>
    </message>
    <message id="helper.learnMore">
        <source>Learn More</source>
        <translation>Mehr erfahren</translation>
    </message>
    <message id="helper.openOrbisel">
        <source>Open Orbisel</source>
        <translation>Orbisel öffnen</translation>
    </message>
</context>
</TS>
