function Controller()
{
}

Controller.prototype.IntroductionPageCallback = function()
{
    recorder.fire("IntroductionPage callback");
}

Controller.prototype.TargetDirectoryPageCallback = function()
{
    recorder.fire("TargetDirectoryPage callback");
}
