<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="helper.title">
        <source>Orbisel Helper</source>
        <translation>Orbisel Helper</translation>
    </message>
    <message id="helper.subtitle">
        <source>Keeps Orbisel supplied with the lid angle and your iPhone&apos;s motion while you record.</source>
        <translation>Keeps Orbisel supplied with the lid angle and your iPhone&apos;s motion while you record.</translation>
    </message>
    <message id="helper.section.setup">
        <source>Setup</source>
        <translation>Setup</translation>
    </message>
    <message id="helper.section.live">
        <source>Live readings</source>
        <translation>Live readings</translation>
    </message>
    <message id="helper.check.location">
        <source>Installed in /opt</source>
        <translation>Installed in /opt</translation>
    </message>
    <message id="helper.check.location.fix">
        <source>Orbisel starts the helper from /opt. Copy it there and it restarts from the copy.</source>
        <translation>Orbisel starts the helper from /opt. Copy it there and it restarts from the copy.</translation>
    </message>
    <message id="helper.check.location.action">
        <source>Copy to /opt</source>
        <translation>Copy to /opt</translation>
    </message>
    <message id="helper.check.location.failed">
        <source>The helper could not be copied: %1</source>
        <translation>The helper could not be copied: %1</translation>
    </message>
    <message id="helper.check.xcode">
        <source>iPhone device support</source>
        <translation>iPhone device support</translation>
    </message>
    <message id="helper.check.xcode.fix">
        <source>Install the iPhone device support from your software centre to read the iPhone streams.</source>
        <translation>Install the iPhone device support from your software centre to read the iPhone streams.</translation>
    </message>
    <message id="helper.check.xcode.action">
        <source>Get Device Support</source>
        <translation>Get Device Support</translation>
    </message>
    <message id="helper.check.ok">
        <source>Ready</source>
        <translation>Ready</translation>
    </message>
    <message id="helper.live.duo">
        <source>iPhone Duo hinge</source>
        <translation>iPhone Duo hinge</translation>
    </message>
    <message id="helper.live.attitude">
        <source>iPhone attitude</source>
        <translation>iPhone attitude</translation>
    </message>
    <message id="helper.live.lid">
        <source>Laptop lid</source>
        <translation>Laptop lid</translation>
    </message>
    <message id="helper.live.duo.value">
        <source>%.1f° (sensor %.1f°)</source>
        <translation>%.1f° (sensor %.1f°)</translation>
    </message>
    <message id="helper.live.attitude.value">
        <source>Roll %.1f°  Pitch %.1f°  Yaw %.1f°</source>
        <translation>Roll %.1f°  Pitch %.1f°  Yaw %.1f°</translation>
    </message>
    <message id="helper.live.lid.value">
        <source>%.1f° open</source>
        <translation>%.1f° open</translation>
    </message>
    <message id="helper.live.duo.fix">
        <source>Connect your iPhone Duo, unlock it and trust this computer.</source>
        <translation>Connect your iPhone Duo, unlock it and trust this computer.</translation>
    </message>
    <message id="helper.live.attitude.fix">
        <source>Connect your iPhone, unlock it and trust this computer.</source>
        <translation>Connect your iPhone, unlock it and trust this computer.</translation>
    </message>
    <message id="helper.live.lid.unsupported">
        <source>This computer has no lid angle sensor that answers.</source>
        <translation>This computer has no lid angle sensor that answers.</translation>
    </message>
    <message id="helper.live.connecting">
        <source>Connecting…</source>
        <translation>Connecting…</translation>
    </message>
    <message id="helper.live.unsupported">
        <source>This iPhone cannot supply this reading.</source>
        <translation>This iPhone cannot supply this reading.</translation>
    </message>
    <message id="helper.ready">
        <source>Ready. Orbisel can record your iPhone Duo with its hinge angle.</source>
        <translation>Ready. Orbisel can record your iPhone Duo with its hinge angle.</translation>
    </message>
    <message id="helper.notReady">
        <source>Not ready yet: finish the setup above and connect your iPhone Duo.</source>
        <translation>Not ready yet: finish the setup above and connect your iPhone Duo.</translation>
    </message>
    <message id="helper.learnMore">
        <source>Learn More</source>
        <translation>Learn More</translation>
    </message>
    <message id="helper.openOrbisel">
        <source>Open Orbisel</source>
        <translation>Open Orbisel</translation>
    </message>
</context>
</TS>
