// Takes over one archive, leaves the others to the built-in work and adds a step early.
function Component()
{
    component.addOperation("Mkdir", "@TargetDir@/early");
}

Component.prototype.createOperationsForArchive = function(archive)
{
    if (archive.indexOf("b.7z") === archive.length - 4) {
        component.addOperation("Mkdir", "@TargetDir@/instead-of-b");
        return;
    }
    component.createOperationsForArchive(archive);
};

Component.prototype.beginInstallation = function()
{
    component.setValue("Began", "yes");
};

Component.prototype.validate = function()
{
    return component.value("Valid") === "yes";
};

Component.prototype.returnsNothing = function()
{
};

Component.prototype.scriptInterface = function()
{
    component.enabled = false;
    component.setInstalled();
    return [component.installed, component.isInstalled("1.0"), component.archives.length, component["default"],
            component.enabled, component.value("Nope"), component.value("Nope", "d"),
            component.fromOnlineRepository, component.uninstallationRequested()].join("|");
};

Component.prototype.autoDepends = function()
{
    component.setValue("AutoDependOn", "x, y");
    return [component.isAutoDependOn(["x", "y"]), component.isAutoDependOn(["x"])].join("|");
};
