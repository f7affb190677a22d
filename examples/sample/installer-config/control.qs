// Runs the installer and the maintenance tool of the sample without questions: every page is
// passed with its defaults, the licence is accepted and the finished page does not start the
// program. Boxes that ask are answered with No or Cancel, except the question whether an
// existing target directory may be used.

function Controller()
{
    installer.autoRejectMessageBoxes();
    installer.setMessageBoxAutomaticAnswer("OverwriteTargetDirectory", QMessageBox.Yes);
}

Controller.prototype.IntroductionPageCallback = function()
{
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.TargetDirectoryPageCallback = function()
{
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.ComponentSelectionPageCallback = function()
{
    var page = gui.currentPageWidget();
    if (installer.isInstaller())
        page.selectDefault();
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.LicenseAgreementPageCallback = function()
{
    gui.currentPageWidget().AcceptLicenseRadioButton.checked = true;
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.StartMenuDirectoryPageCallback = function()
{
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.ReadyForInstallationPageCallback = function()
{
    gui.clickButton(buttons.CommitButton);
}

// The run starts when the page is entered; Next is enabled once it has ended.
Controller.prototype.PerformInstallationPageCallback = function()
{
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.FinishedPageCallback = function()
{
    var page = gui.currentPageWidget();
    if (page.RunItCheckBox)
        page.RunItCheckBox.checked = false;
    gui.clickButton(buttons.FinishButton);
}

Controller.prototype.RestartPageCallback = function()
{
    gui.clickButton(buttons.FinishButton);
}
