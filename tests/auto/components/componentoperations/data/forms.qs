// The script forms of adding operations, and a hook that fails.
function Component()
{
    component.autoCreateOperations = component.value("Manual") !== "yes";
}

Component.prototype.addForms = function()
{
    var results = [];
    results.push(component.addOperation("Mkdir"));
    results.push(component.addOperation("Copy", "one", "two"));
    component.addOperation("Copy", ["one", "two"]);
    component.addOperation("Execute", ["x", ["y", "z"]], "w");
    component.addOperation("MinimumProgress", []);
    results.push(component.addElevatedOperation("Mkdir", "@TargetDir@/elevated"));
    component.addOperation("NoSuchOperation", "x");
    return results.length === 3 && results.every(function(r) { return r === undefined; });
};

Component.prototype.requests = function()
{
    component.addDownloadableArchive("data.7z");
    component.registerPathForUninstallation("@TargetDir@/cache");
    component.registerPathForUninstallation("@TargetDir@/../outside", true);
    component.addStopProcessForUpdateRequest("tool");
    component.setStopProcessForUpdateRequest("other", true);
    return true;
};

Component.prototype.createOperations = function()
{
    if (component.value("FailHook") === "yes")
        throw new Error("hook failed");
    component.createOperations();
};
