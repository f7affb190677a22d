// Runs the installer and the maintenance tool of the sample without questions: every page is
// passed with its defaults, the licence is accepted and the finished page does not start the
// program. Boxes that ask are answered with No or Cancel, except the question whether an
// existing target directory may be used. Each page it passes is noted in the log
// ("Entered page: <name>", shown with --verbose).

function Controller()
{
    installer.autoRejectMessageBoxes();
    installer.setMessageBoxAutomaticAnswer("OverwriteTargetDirectory", QMessageBox.Yes);
}

function entered()
{
    console.log("Entered page: " + gui.currentPageWidget().objectName);
}

Controller.prototype.IntroductionPageCallback = function()
{
    entered();
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.TargetDirectoryPageCallback = function()
{
    entered();
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.ComponentSelectionPageCallback = function()
{
    entered();
    var page = gui.currentPageWidget();
    if (installer.isInstaller())
        page.selectDefault();
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.LicenseAgreementPageCallback = function()
{
    entered();
    gui.currentPageWidget().AcceptLicenseRadioButton.checked = true;
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.StartMenuDirectoryPageCallback = function()
{
    entered();
    gui.clickButton(buttons.NextButton);
}

Controller.prototype.ReadyForInstallationPageCallback = function()
{
    entered();
    gui.clickButton(buttons.CommitButton);
}

// The run starts when the page is entered. Once it has ended the wizard moves on by itself,
// unless the details are shown (--verbose): then Next is enabled and clicked here.
Controller.prototype.PerformInstallationPageCallback = function()
{
    entered();
    if (this.runEndFollowed)
        return;
    var next = function() {
        if (gui.currentPageWidget().objectName == "PerformInstallationPage"
                && gui.isButtonEnabled(buttons.CommitButton)) {
            gui.clickButton(buttons.CommitButton);
        }
    };
    installer.installationFinished.connect(next);
    installer.uninstallationFinished.connect(next);
    this.runEndFollowed = true;
}

Controller.prototype.FinishedPageCallback = function()
{
    entered();
    var page = gui.currentPageWidget();
    if (page.RunItCheckBox)
        page.RunItCheckBox.checked = false;
    gui.clickButton(buttons.FinishButton);
}

Controller.prototype.RestartPageCallback = function()
{
    entered();
    gui.clickButton(buttons.FinishButton);
}
