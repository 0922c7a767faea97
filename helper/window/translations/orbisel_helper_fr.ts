<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name></name>
    <message id="helper.title">
        <source>Orbisel Helper</source>
        <translation>Orbisel Helper</translation>
    </message>
    <message id="helper.subtitle">
        <source>Keeps Orbisel supplied with the lid angle and your iPhone&apos;s motion while you record.</source>
        <translation>Fournit à Orbisel l’angle de l’écran et les mouvements de votre iPhone pendant l’enregistrement.</translation>
    </message>
    <message id="helper.section.setup">
        <source>Setup</source>
        <translation>Configuration</translation>
    </message>
    <message id="helper.section.live">
        <source>Live readings</source>
        <translation>Mesures en direct</translation>
    </message>
    <message id="helper.check.location">
        <source>Installed in /opt</source>
        <translation>Installé dans /opt</translation>
    </message>
    <message id="helper.check.location.fix">
        <source>Orbisel starts the helper from /opt. Copy it there and it restarts from the copy.</source>
        <translation>Orbisel lance l’assistant depuis /opt. Copiez-le à cet endroit&#xa0;: il redémarrera depuis la copie.</translation>
    </message>
    <message id="helper.check.location.action">
        <source>Copy to /opt</source>
        <translation>Copier dans /opt</translation>
    </message>
    <message id="helper.check.location.failed">
        <source>The helper could not be copied: %1</source>
        <translation>Impossible de copier l’assistant&#xa0;: %1</translation>
    </message>
    <message id="helper.check.xcode">
        <source>iPhone device support</source>
        <translation>Prise en charge de l’iPhone</translation>
    </message>
    <message id="helper.check.xcode.fix">
        <source>Install the iPhone device support from your software centre to read the iPhone streams.</source>
        <translation>Installez la prise en charge de l’iPhone depuis votre logithèque pour lire les mesures de l’iPhone.</translation>
    </message>
    <message id="helper.check.xcode.action">
        <source>Get Device Support</source>
        <translation>Obtenir</translation>
    </message>
    <message id="helper.check.ok">
        <source>Ready</source>
        <translation>Prêt</translation>
    </message>
    <message id="helper.live.duo">
        <source>iPhone Duo hinge</source>
        <translation>Charnière de l’iPhone Duo</translation>
    </message>
    <message id="helper.live.attitude">
        <source>iPhone attitude</source>
        <translation>Orientation de l’iPhone</translation>
    </message>
    <message id="helper.live.lid">
        <source>Laptop lid</source>
        <translation>Écran du portable</translation>
    </message>
    <message id="helper.live.duo.value">
        <source>%.1f° (sensor %.1f°)</source>
        <translation>%.1f° (capteur %.1f°)</translation>
    </message>
    <message id="helper.live.attitude.value">
        <source>Roll %.1f°  Pitch %.1f°  Yaw %.1f°</source>
        <translation>Roulis %.1f°  Tangage %.1f°  Lacet %.1f°</translation>
    </message>
    <message id="helper.live.lid.value">
        <source>%.1f° open</source>
        <translation>Ouvert à %.1f°</translation>
    </message>
    <message id="helper.live.duo.fix">
        <source>Connect your iPhone Duo, unlock it and trust this computer.</source>
        <translation>Connectez votre iPhone Duo, déverrouillez-le et faites confiance à cet ordinateur.</translation>
    </message>
    <message id="helper.live.attitude.fix">
        <source>Connect your iPhone, unlock it and trust this computer.</source>
        <translation>Connectez votre iPhone, déverrouillez-le et faites confiance à cet ordinateur.</translation>
    </message>
    <message id="helper.live.lid.unsupported">
        <source>This computer has no lid angle sensor that answers.</source>
        <translation>Cet ordinateur n’a aucun capteur d’angle d’écran qui réponde.</translation>
    </message>
    <message id="helper.live.connecting">
        <source>Connecting…</source>
        <translation>Connexion…</translation>
    </message>
    <message id="helper.live.unsupported">
        <source>This iPhone cannot supply this reading.</source>
        <translation>Cet iPhone ne peut pas fournir cette mesure.</translation>
    </message>
    <message id="helper.ready">
        <source>Ready. Orbisel can record your iPhone Duo with its hinge angle.</source>
        <translation>Prêt. Orbisel peut enregistrer votre iPhone Duo avec l’angle de sa charnière.</translation>
    </message>
    <message id="helper.notReady">
        <source>Not ready yet: finish the setup above and connect your iPhone Duo.</source>
        <translation>Pas encore prêt&#xa0;: terminez la configuration ci-dessus et connectez votre iPhone Duo.</translation>
    </message>
    <message id="helper.learnMore">
        <source>Learn More</source>
        <translation>En savoir plus</translation>
    </message>
    <message id="helper.openOrbisel">
        <source>Open Orbisel</source>
        <translation>Ouvrir Orbisel</translation>
    </message>
</context>
</TS>
